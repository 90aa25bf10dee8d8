// Interrupts: every signal whose default action would end the process (HUP,
// INT, QUIT, PIPE, ALRM, TERM, USR1, USR2, XCPU, XFSZ, VTALRM, PROF). A signal
// that arrives is only recorded, in a flag that costs nothing to look at: the
// runs look at caught_signal() where it is safe to stop (at the waits, after
// a file, between the blocks of a long read) and end in order: helpers and
// archivers stopped, scratch directories removed, outputs closed, the terminal
// given back. Then the process ends by that same signal (end_by_signal), so
// that its parent sees what happened.
//
// A SIGPIPE that the system raises because this process wrote into a pipe
// nobody reads is no interrupt: the write fails with EPIPE and the writer
// deals with it; nor is the SIGXFSZ it raises for a write past the file-size
// limit (EFBIG). One sent by another process is. A signal that was ignored
// when the process started stays ignored.
#ifndef NARO_PLATFORM_INTERRUPTS_H_
#define NARO_PLATFORM_INTERRUPTS_H_

#include <poll.h>

namespace naro::platform {

// The signals that end a run.
extern const int ENDING_SIGNALS[12];

// Installs the handlers; once, at the start of main. Processes forked later
// inherit them, and call renew_after_fork().
void catch_interrupts();

// In a process just forked from one that catches interrupts: gives it a wake-up
// of its own, so that a signal to one process never wakes the other.
void renew_after_fork();

// In a process just forked to be one of its own kind (a keeper of programs),
// whether or not the one it came from catches interrupts: the handlers and a
// wake-up of its own, with the signals that were ignored at the start of the
// process it came from still ignored.
void catch_interrupts_after_fork();

// The interrupt that has arrived, or 0. Costs no system call.
int caught_signal();

// True for one of the signals above that was ignored when the process
// started: it is not caught, and the programs started stay ignoring it too.
bool ignored_from_start(int signal);

// poll() that is cut short by an interrupt. Returns as poll does; -1 with
// errno EINTR when an interrupt arrived (caught_signal() then says which) or
// the wait was otherwise cut short. timeoutMs < 0 waits for ever.
int wait_for(pollfd* fds, nfds_t count, int timeoutMs);

// Ends the process by `signal`, with its default action.
[[noreturn]] void end_by_signal(int signal);

}  // namespace naro::platform

#endif  // NARO_PLATFORM_INTERRUPTS_H_
