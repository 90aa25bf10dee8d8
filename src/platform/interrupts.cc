// The handler records the signal and writes a byte into a pipe of the
// process's own (the wake-up), which every wait watches besides what it waits
// for: a signal that comes just before a wait starts still ends it at once.
// The handlers restart the system calls they cut into, so reads and writes go
// on undisturbed; poll() is never restarted.
#include "platform/interrupts.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

namespace naro::platform {

const int ENDING_SIGNALS[12] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,   SIGTERM,
                                SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF};

namespace {

volatile sig_atomic_t caught = 0;
// The wake-up pipe; -1 until catch_interrupts().
volatile sig_atomic_t wakeRead = -1;
volatile sig_atomic_t wakeWrite = -1;

// Signals ignored when the process started, one bit each.
uint64_t ignoredAtStart = 0;

void record(int signal, siginfo_t* info, void*) {
  // The system raises SIGPIPE in a writer into a pipe nobody reads, and
  // SIGXFSZ in one that writes past the file-size limit, as if the writer had
  // sent it to itself: the write fails, and the writer deals with that.
  if ((signal == SIGPIPE || signal == SIGXFSZ) && info != nullptr &&
      info->si_code == SI_USER && info->si_pid == getpid())
    return;
  if (caught == 0) caught = signal;
  const int saved = errno;
  if (wakeWrite >= 0) {
    ssize_t ignored = write(wakeWrite, "", 1);
    (void)ignored;
  }
  errno = saved;
}

void open_wake_pipe() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  const int oldRead = wakeRead;
  const int oldWrite = wakeWrite;
  wakeRead = fds[0];
  wakeWrite = fds[1];
  if (oldRead >= 0) close(oldRead);
  if (oldWrite >= 0) close(oldWrite);
}

void drain_wake_pipe() {
  char bytes[64];
  while (read(wakeRead, bytes, sizeof bytes) > 0) {
  }
}

}  // namespace

namespace {

// The handlers; `recordIgnored`: what is ignored now was ignored at the
// start, else what was ignored at the start (as recorded) stays ignored.
void install_handlers(bool recordIgnored) {
  open_wake_pipe();
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = record;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigfillset(&action.sa_mask);
  sigset_t set;
  sigemptyset(&set);
  for (int signal : ENDING_SIGNALS) {
    // One ignored by whoever started us (nohup, or a shell for a command it
    // runs in the background) stays so, as it does in shells and make.
    struct sigaction was;
    if (recordIgnored && sigaction(signal, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) {
      ignoredAtStart |= uint64_t{1} << signal;
      continue;
    }
    if (!recordIgnored && ignored_from_start(signal)) {
      struct sigaction ignore;
      memset(&ignore, 0, sizeof ignore);
      ignore.sa_handler = SIG_IGN;
      sigaction(signal, &ignore, nullptr);
      continue;
    }
    sigaction(signal, &action, nullptr);
    sigaddset(&set, signal);
  }
  // A parent may have started us with some of them blocked.
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace

void catch_interrupts() { install_handlers(true); }

void catch_interrupts_after_fork() { install_handlers(false); }

void renew_after_fork() {
  if (wakeRead >= 0) open_wake_pipe();
}

int caught_signal() { return caught; }

bool ignored_from_start(int signal) {
  return signal > 0 && signal < 64 && (ignoredAtStart >> signal & 1) != 0;
}

int wait_for(pollfd* fds, nfds_t count, int timeoutMs) {
  if (caught != 0) {
    errno = EINTR;
    return -1;
  }
  if (wakeRead < 0) return poll(fds, count, timeoutMs);
  // Kept from call to call: a wait allocates nothing.
  static std::vector<pollfd> watched;
  watched.assign(fds, fds + count);
  watched.push_back({wakeRead, POLLIN, 0});
  int ready = poll(watched.data(), watched.size(), timeoutMs);
  if (ready < 0) return ready;
  for (nfds_t i = 0; i < count; ++i) fds[i].revents = watched[i].revents;
  if (watched.back().revents != 0) {
    drain_wake_pipe();
    errno = EINTR;
    return -1;
  }
  return ready;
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
  // Should the default ever be to go on, end with the status a shell would
  // show.
  _exit(128 + signal);
}

}  // namespace naro::platform
