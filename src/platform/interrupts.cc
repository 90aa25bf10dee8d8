#include "platform/interrupts.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

namespace platform {

namespace {

const int INTERRUPTS[] = {SIGINT, SIGTERM, SIGHUP};

volatile sig_atomic_t caught = 0;

void record(int signal) {
  if (caught == 0) caught = signal;
}

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : INTERRUPTS) sigaddset(&set, signal);
  return set;
}

// The mask to wait with: the current one, less the interrupts.
sigset_t waiting_mask() {
  sigset_t mask;
  sigprocmask(SIG_BLOCK, nullptr, &mask);
  for (int signal : INTERRUPTS) sigdelset(&mask, signal);
  return mask;
}

}  // namespace

void catch_interrupts() {
  sigset_t set = interrupt_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = record;
  sigfillset(&action.sa_mask);
  // No SA_RESTART: a wait that an interrupt cuts short returns EINTR.
  for (int signal : INTERRUPTS) sigaction(signal, &action, nullptr);
}

int caught_signal(bool lookPending) {
  if (caught != 0 || !lookPending) return caught;
  sigset_t pending;
  if (sigpending(&pending) != 0) return 0;
  for (int signal : INTERRUPTS) {
    if (!sigismember(&pending, signal)) continue;
    // Let it through, so that the handler records it.
    sigset_t mask = waiting_mask();
    struct timespec none = {0, 0};
    ppoll(nullptr, 0, &none, &mask);
    break;
  }
  return caught;
}

int wait_for(pollfd* fds, nfds_t count, int timeoutMs) {
  if (caught != 0) {
    errno = EINTR;
    return -1;
  }
  sigset_t mask = waiting_mask();
  struct timespec timeout;
  timeout.tv_sec = timeoutMs / 1000;
  timeout.tv_nsec = static_cast<long>(timeoutMs % 1000) * 1000000L;
  return ppoll(fds, count, timeoutMs < 0 ? nullptr : &timeout, &mask);
}

void end_by_signal(int signal) {
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = SIG_DFL;
  sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(signal);
  // SIGHUP and the others end the process by default; should the default
  // ever be to go on, end with the status a shell would show.
  _exit(128 + signal);
}

}  // namespace platform
