// Interrupts: SIGINT, SIGTERM and SIGHUP. They are blocked for the whole run
// and let through only while the process waits (for a helper's result, an
// archiver, a task), so that an interrupt is noticed at one of those points and
// never in the middle of writing an entry. A signal that arrives is only
// recorded; the runs look at caught_signal() and end in order: helpers and
// archivers stopped, scratch directories removed, outputs closed, the terminal
// given back. Then the process ends by that same signal (end_by_signal), so
// that its parent sees what happened.
#ifndef NARO_PLATFORM_INTERRUPTS_H_
#define NARO_PLATFORM_INTERRUPTS_H_

#include <poll.h>

namespace platform {

// Installs the handlers and blocks the signals; once, at the start of main.
// Processes forked later inherit both.
void catch_interrupts();

// The interrupt that has arrived, or 0. With `lookPending` it also looks for
// one that is waiting to be let through (a system call); without, it only
// sees one that arrived during a wait.
int caught_signal(bool lookPending = true);

// poll() that lets the interrupts through while it waits. Returns as poll
// does; -1 with errno EINTR when an interrupt arrived (caught_signal() then
// says which). timeoutMs < 0 waits for ever.
int wait_for(pollfd* fds, nfds_t count, int timeoutMs);

// Ends the process by `signal`, with its default action.
[[noreturn]] void end_by_signal(int signal);

}  // namespace platform

#endif  // NARO_PLATFORM_INTERRUPTS_H_
