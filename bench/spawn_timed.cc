// Runs one command for the benchmark and reports its wall time and peak
// resident memory. The command starts in DIRECTORY, in a session of its own
// (so it finds no terminal to draw on, wherever the benchmark is started
// from), with its standard streams on /dev/null.
//
//   spawn_timed DIRECTORY PROGRAM [ARGUMENT...]
//
// prints "SECONDS MAX_RSS_KIB EXIT_STATUS". The peak comes from the rusage of
// the finished child, which covers the programs it started too. A small
// launcher of its own is needed for that figure: a child spawned straight from
// the Python harness would carry the harness's memory into its peak.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

double now_seconds() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: spawn_timed DIRECTORY PROGRAM [ARGUMENT...]\n");
    return 2;
  }
  if (chdir(argv[1]) != 0) {
    std::fprintf(stderr, "spawn_timed: cannot enter %s: %s\n", argv[1], strerror(errno));
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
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
  int status = 0;
  rusage usage;
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "spawn_timed: wait failed: %s\n", strerror(errno));
      return 2;
    }
  }
  double seconds = now_seconds() - start;
  int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%.9f %ld %d\n", seconds, usage.ru_maxrss, exitStatus);
  return 0;
}
