// Starting a program with posix_spawn. The C library starts the child without
// copying our address space and reports a failed chdir or execve as the call's
// own error, so a program that exits with 127 is never mistaken for one that
// could not be started. The child is waited for through a pidfd, so that an
// interrupt is noticed while it runs.
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "platform/interrupts.h"
#include "platform/program_keeper.h"
#include "platform/resources.h"
#include "platform/slow_work.h"
#include "platform/syscall_filter.h"

extern char** environ;

namespace naro::platform {

namespace {

bool is_executable_file(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return access(path.c_str(), X_OK) == 0;
}

std::string search_path() {
  const char* path = getenv("PATH");
  if (path != nullptr) return path;
  size_t size = confstr(_CS_PATH, nullptr, 0);
  if (size == 0) return "/bin:/usr/bin";
  std::string fallback(size, '\0');
  confstr(_CS_PATH, fallback.data(), size);
  fallback.resize(size - 1);
  return fallback;
}

bool is_unset(const char* entry, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=')
      return true;
  }
  return false;
}

std::vector<char*> child_environment(const std::vector<std::string>& unsetEnv) {
  std::vector<char*> env;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!is_unset(*entry, unsetEnv)) env.push_back(*entry);
  }
  env.push_back(nullptr);
  return env;
}

int exit_code(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

int reap(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return exit_code(status);
}

// Takes what the pipe holds now; false at its end or when the caller has
// enough (outputCut).
bool take_output(int output, size_t captureLimit, ProcessResult& result) {
  char block[16384];
  for (;;) {
    ssize_t got = read(output, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return true;
    if (got <= 0) return false;
    size_t room = captureLimit - result.output.size();
    size_t kept = static_cast<size_t>(got) < room ? static_cast<size_t>(got) : room;
    result.output.append(block, kept);
    if (kept < static_cast<size_t>(got)) {
      result.outputCut = true;
      return false;
    }
  }
}

// Reads what the error pipe holds now, noting that something came and
// keeping none of it; false at its end.
bool take_errors(int errors, ProcessResult& result) {
  char block[4096];
  for (;;) {
    ssize_t got = read(errors, block, sizeof block);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && errno == EAGAIN) return true;
    if (got <= 0) return false;
    result.wroteErrors = true;
  }
}

// True once the child has ended; it is left to be reaped, so that its
// process group cannot be taken by another process meanwhile.
bool has_ended(pid_t pid) {
  siginfo_t info;
  memset(&info, 0, sizeof info);
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

long long now_ms() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// Waits until nothing of the process group `group` is left, killing what is.
// A confined program cannot leave its group, and what it started comes to a
// keeper (a subreaper) when its parent dies, to be reaped here; elsewhere
// init reaps it. A process the kernel cannot end at once (in a wait it does
// not break off) is left after a second.
void reap_group(pid_t group) {
  for (int tries = 0; tries < 1000; ++tries) {
    // Most often the program was all of it: nothing is left to signal.
    if (kill(-group, SIGKILL) != 0 && errno == ESRCH) return;
    bool reaped = false;
    while (waitpid(-group, nullptr, WNOHANG) > 0) reaped = true;
    // What was reaped may have been the rest of it (it had ended already).
    if (reaped) continue;
    const timespec pause = {0, 1000000};
    nanosleep(&pause, nullptr);
  }
}

// Waits for the child, reading its output pipe (when there is one) as it
// comes. The child is stopped by an interrupt, at its time limit, or when it
// writes more than the caller wants. Without a pidfd (an old kernel) the end
// is looked for every few milliseconds.
void wait_for_child(pid_t pid, int output, int errors, const ProcessOptions& options,
                    ProcessResult& result) {
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  // The pipes' read ends, made by start_child, have no other status flag.
  if (output >= 0) fcntl(output, F_SETFL, O_NONBLOCK);
  if (errors >= 0) fcntl(errors, F_SETFL, O_NONBLOCK);
  const long long deadline = now_ms() + options.timeLimitMs;
  bool ended = false;
  bool stop = false;
  while (!ended && !stop) {
    long long left = deadline - now_ms();
    if (left <= 0) {
      result.timedOut = true;
      stop = true;
      break;
    }
    if (pidfd < 0) left = left < 10 ? left : 10;
    pollfd fds[4];
    nfds_t count = 0;
    // In a keeper: the process it runs the program for, which may stop
    // asking (it was interrupted, or it ended).
    const int caller = keeper_caller();
    if (caller >= 0) fds[count++] = {caller, POLLRDHUP, 0};
    const nfds_t first = count;
    if (output >= 0) fds[count++] = {output, POLLIN, 0};
    const nfds_t errorsAt = count;
    if (errors >= 0) fds[count++] = {errors, POLLIN, 0};
    if (pidfd >= 0) fds[count++] = {pidfd, POLLIN, 0};
    int ready = wait_for(fds, count, static_cast<int>(left));
    if (ready < 0) {
      if (errno != EINTR) break;
      if (caught_signal() != 0) {
        result.interrupted = true;
        stop = true;
      }
      continue;
    }
    if (caller >= 0 && fds[0].revents != 0) {
      result.interrupted = true;
      stop = true;
      break;
    }
    if (output >= 0 && fds[first].revents != 0 &&
        !take_output(output, options.captureLimit, result)) {
      close(output);
      output = -1;
      stop = result.outputCut;
    }
    if (errors >= 0 && fds[errorsAt].revents != 0 && !take_errors(errors, result)) {
      close(errors);
      errors = -1;
    }
    ended = pidfd >= 0 ? fds[count - 1].revents != 0 : has_ended(pid);
  }
  // What the child left in the pipes; a process it left behind may hold
  // them open, so this takes only what is there.
  if (output >= 0 && ended) take_output(output, options.captureLimit, result);
  if (errors >= 0 && ended) take_errors(errors, result);
  // The child and whatever it started, however the run ended. The child is
  // not reaped yet, so its process group is still its own.
  kill(-pid, SIGKILL);
  if (stop) kill(pid, SIGKILL);
  if (output >= 0) close(output);
  if (errors >= 0) close(errors);
  if (pidfd >= 0) close(pidfd);
  result.exitStatus = reap(pid);
  reap_group(pid);
}

// A confined child cannot be had from posix_spawn: it is started by
// start_confined, asked for what the file actions and attributes in
// run_program ask of posix_spawn. The two are kept in step.
ProgramStart confined_start(const std::string& path, const std::vector<char*>& argv,
                            const std::vector<char*>& envp, const ProcessOptions& options,
                            int output, int errors, const sigset_t& defaults) {
  const std::string& workingDir = options.workingDir;
  ProgramStart start;
  start.path = path.c_str();
  start.argv = argv.data();
  start.envp = envp.data();
  start.workingDir = workingDir.empty() ? nullptr : workingDir.c_str();
  start.output = output;
  start.errorFile = options.errorFile.empty() ? nullptr : options.errorFile.c_str();
  start.errors = errors;
  start.passed = options.passDescriptor;
  start.passedAs = PASSED_DESCRIPTOR;
  start.defaults = defaults;
  start.fileSizeLimit = options.fileSizeLimit;
  // A second past the time limit, which the clock enforces first.
  start.cpuSeconds = options.timeLimitMs / 1000 + 1;
  start.filter = archiver_start_filter();
  return start;
}

}  // namespace

std::vector<std::string> program_directories() {
  std::vector<std::string> dirs;
  std::string path = search_path();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    // Only absolute directories: "" and "." name the current directory, and
    // any other relative one depends on it.
    if (end > start && path[start] == '/') dirs.push_back(path.substr(start, end - start));
    start = end + 1;
  }
  return dirs;
}

std::string find_program(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : "";
  for (const std::string& dir : program_directories()) {
    std::string candidate = dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
  }
  return "";
}

std::string remembered_program(const std::string& name) {
  struct Remembered {
    std::string path;  // PATH when it was looked up
    std::string name;
    std::string program;
  };
  static std::vector<Remembered> remembered;
  const std::string path = search_path();
  for (const Remembered& r : remembered)
    if (r.name == name && r.path == path) return r.program;
  std::string program = find_program(name);
  remembered.push_back({path, name, program});
  return program;
}

namespace {

struct Started {
  pid_t pid = 0;
  int output = -1;  // the read end of the output pipe, or -1
  int errors = -1;  // the read end of the error pipe, or -1
  int error = 0;    // 0 when it started
};

// Starts the child with posix_spawn: its standard streams, the descriptor it
// is given, its signals and its session. Returns posix_spawn's error.
int spawn(const std::string& path, const std::vector<char*>& argv,
          const std::vector<char*>& envp, const ProcessOptions& options, int outputWrite,
          int errorsWrite, const sigset_t& defaults, pid_t& pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.workingDir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, options.workingDir.c_str());
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (errorsWrite >= 0)
    posix_spawn_file_actions_adddup2(&actions, errorsWrite, 2);
  else if (options.errorFile.empty())
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  else
    posix_spawn_file_actions_addopen(&actions, 2, options.errorFile.c_str(),
                                     O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (outputWrite >= 0)
    posix_spawn_file_actions_adddup2(&actions, outputWrite, 1);
  else if (!options.errorFile.empty() || errorsWrite >= 0)
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  else
    posix_spawn_file_actions_adddup2(&actions, 2, 1);
  // The one descriptor of ours it is given; the others (the listing, the
  // terminal) are none of its business.
  if (options.passDescriptor >= 0)
    posix_spawn_file_actions_adddup2(&actions, options.passDescriptor, PASSED_DESCRIPTOR);
  posix_spawn_file_actions_addclosefrom_np(
      &actions, options.passDescriptor >= 0 ? PASSED_DESCRIPTOR + 1 : 3);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  // A session of its own (and so a process group of its own): no controlling
  // terminal to prompt on or draw to.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK |
                                            POSIX_SPAWN_SETSIGDEF);
  const int error =
      posix_spawn(&pid, path.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return error;
}

// One attempt at starting the child.
Started start_child(const std::string& path, const std::vector<char*>& argv,
                    const std::vector<char*>& envp, const ProcessOptions& options) {
  Started started;
  int pipeFds[2] = {-1, -1};
  if (options.captureLimit > 0 && pipe2(pipeFds, O_CLOEXEC) != 0) {
    started.error = errno;
    return started;
  }
  int errorFds[2] = {-1, -1};
  if (options.watchErrors && pipe2(errorFds, O_CLOEXEC) != 0) {
    started.error = errno;
    if (pipeFds[0] >= 0) close(pipeFds[0]);
    if (pipeFds[1] >= 0) close(pipeFds[1]);
    return started;
  }
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : ENDING_SIGNALS)
    if (!ignored_from_start(sig)) sigaddset(&defaults, sig);
  sigaddset(&defaults, SIGCHLD);

  // The child inherits the file-size limit as it is when it starts; ours is
  // put back as soon as it has. A confined child sets its own.
  struct rlimit saved;
  bool limited = false;
  if (!options.confinement && options.fileSizeLimit > 0 && getrlimit(RLIMIT_FSIZE, &saved) == 0) {
    struct rlimit limit = saved;
    if (limit.rlim_max == RLIM_INFINITY || options.fileSizeLimit < limit.rlim_max)
      limit.rlim_cur = options.fileSizeLimit;
    limited = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  slow_work_ahead(true);
  started.error =
      options.confinement
          ? start_confined(*options.confinement,
                           confined_start(path, argv, envp, options, pipeFds[1], errorFds[1],
                                          defaults),
                           started.pid)
          : spawn(path, argv, envp, options, pipeFds[1], errorFds[1], defaults, started.pid);
  if (limited) setrlimit(RLIMIT_FSIZE, &saved);
  if (pipeFds[1] >= 0) close(pipeFds[1]);
  if (errorFds[1] >= 0) close(errorFds[1]);
  if (started.error != 0) {
    if (pipeFds[0] >= 0) close(pipeFds[0]);
    if (errorFds[0] >= 0) close(errorFds[0]);
    return started;
  }
  started.output = pipeFds[0];
  started.errors = errorFds[0];
  return started;
}

// A buffer given back by recycle_output, for the next program's output.
std::string spareOutput;

// Buffers that held more than this are not kept: what they made resident
// would stay so.
constexpr size_t SPARE_KEPT_MAX = 64 << 10;

}  // namespace

void recycle_output(std::string& output) {
  if (output.size() > SPARE_KEPT_MAX) {
    std::string().swap(output);
    return;
  }
  output.clear();
  spareOutput.swap(output);
  std::string().swap(output);
}

ProcessResult run_program(const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  ProcessResult result;
  if (args.empty()) return result;
  std::string path = options.program.empty() ? find_program(args[0]) : options.program;
  if (path.empty()) return result;
  if (options.confinement) {
    // What is held for the scan goes out before what may take long.
    slow_work_ahead(true);
    ProcessOptions found = options;
    found.program = path;
    if (run_through_keeper(args, found, result)) return result;
  }

  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp = child_environment(options.unsetEnv);
  // Room for all the output it may give, had before it starts: memory that
  // cannot be had ends the run before there is a child to leave behind. A
  // buffer given back is taken first: a process that starts many programs
  // has that room once.
  if (options.captureLimit > 0) {
    result.output.swap(spareOutput);
    result.output.clear();
  }
  result.output.reserve(options.captureLimit);

  // No process, descriptor or memory to start it with is not "cannot be
  // called": one more try after a pause, then the caller hears why.
  Started started;
  with_one_retry([&] {
    started = start_child(path, argv, envp, options);
    errno = started.error;
    return started.error != 0 ? -1 : 0;
  });
  if (started.error != 0) {
    if (is_out_of_resources(started.error)) result.resourceError = started.error;
    return result;
  }
  result.started = true;
  wait_for_child(started.pid, started.output, started.errors, options, result);
  return result;
}

}  // namespace naro::platform
