// Runs one command for the benchmark and reports its wall time and peak
// resident memory. The command starts in DIRECTORY, in a session of its own
// (so it finds no terminal to draw on, wherever the benchmark is started
// from), with its standard streams on /dev/null.
//
//   spawn_timed [--pty] DIRECTORY PROGRAM [ARGUMENT...]
//
// prints "SECONDS MAX_RSS_KIB EXIT_STATUS VOLUNTARY_SWITCHES CPU_SECONDS". The
// peak, the count of voluntary context switches and the CPU time (user and
// system) come from the rusage of the finished child, which covers the
// programs it started and waited for too (the peak is that of the largest of
// them, the switches and the CPU time are their sums). A small
// launcher of its own is needed for that figure: a child spawned straight from
// the Python harness would carry the harness's memory into its peak.
//
// With --pty the standard streams are a new pseudo-terminal instead, which
// becomes the session's controlling terminal, and a thread of the launcher
// reads everything written to it, as a terminal would; nothing else stands
// between the command and its terminal (no sleeping relay), so the time is the
// command's own.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

extern char** environ;

namespace {

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// A new pseudo-terminal of 80 columns and 25 rows: the master's descriptor
// and the slave's path; -1 on failure.
int open_terminal(std::string& slavePath) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return -1;
  const char* name = nullptr;
  if (grantpt(master) != 0 || unlockpt(master) != 0 || (name = ptsname(master)) == nullptr) {
    close(master);
    return -1;
  }
  slavePath = name;
  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  ioctl(master, TIOCSWINSZ, &size);
  return master;
}

// Reads the terminal until its last writer has gone (read then fails).
void drain(int master) {
  static char buffer[1 << 16];
  for (;;) {
    ssize_t got = read(master, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool pty = argc > 1 && strcmp(argv[1], "--pty") == 0;
  if (pty) {
    --argc;
    ++argv;
  }
  if (argc < 3) {
    std::fprintf(stderr, "usage: spawn_timed [--pty] DIRECTORY PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  if (chdir(argv[1]) != 0) {
    std::fprintf(stderr, "spawn_timed: cannot enter %s: %s\n", argv[1], strerror(errno));
    return 2;
  }
  int master = -1;
  std::string streams = "/dev/null";
  if (pty && (master = open_terminal(streams)) < 0) {
    std::fprintf(stderr, "spawn_timed: cannot open a pseudo-terminal: %s\n", strerror(errno));
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Opened after the new session is made, a terminal becomes its controlling one.
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, streams.c_str(), O_RDWR, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);

  double start = now_seconds();
  pid_t pid;
  int error = posix_spawnp(&pid, argv[2], &actions, &attributes, argv + 2, environ);
  if (error != 0) {
    std::fprintf(stderr, "spawn_timed: cannot start %s: %s\n", argv[2], strerror(error));
    return 2;
  }
  std::thread reader;
  if (pty) reader = std::thread(drain, master);
  int status = 0;
  rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "spawn_timed: wait failed: %s\n", strerror(errno));
      return 2;
    }
  }
  double seconds = now_seconds() - start;
  if (pty) {
    reader.join();
    close(master);
  }
  int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                     static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  std::printf("%.9f %ld %d %ld %.6f\n", seconds, usage.ru_maxrss, exitStatus, usage.ru_nvcsw, cpu);
  return 0;
}
