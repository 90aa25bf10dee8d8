// Starting a program with fork and execve. The child reports a failure to
// start through a close-on-exec pipe: the pipe closes without a word when
// execve succeeds, and carries the errno when it fails, so a program that exits
// with 127 is never mistaken for one that could not be started.
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#if defined(__linux__)
#include <linux/close_range.h>
#endif

extern char** environ;

namespace platform {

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

// Runs in the child between fork and execve: only async-signal-safe calls.
[[noreturn]] void exec_child(const char* path, char* const* argv, char* const* envp,
                             const char* workingDir, int statusFd) {
  setsid();
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGTERM, SIGCHLD}) sigaction(sig, &dfl, nullptr);

  int err = 0;
  if (workingDir[0] != '\0' && chdir(workingDir) != 0) err = errno;
  int null = err ? -1 : open("/dev/null", O_RDWR);
  if (!err && null < 0) err = errno;
  if (!err) {
    for (int fd = 0; fd < 3; ++fd) {
      if (dup2(null, fd) < 0) err = errno;
    }
    if (null > 2) close(null);
  }
#if defined(CLOSE_RANGE_CLOEXEC)
  // Descriptors of ours (the listing, the terminal) are none of its business.
  if (!err) close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
#endif
  if (!err) {
    execve(path, argv, envp);
    err = errno;
  }
  while (write(statusFd, &err, sizeof err) < 0 && errno == EINTR) {
  }
  _exit(127);
}

// Reads the child's errno from the status pipe; 0 when execve succeeded.
int read_start_error(int fd) {
  int err = 0;
  size_t got = 0;
  while (got < sizeof err) {
    ssize_t n = read(fd, reinterpret_cast<char*>(&err) + got, sizeof err - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got == sizeof err ? err : 0;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

std::string find_program(const std::string& name) {
  if (name.empty()) return "";
  if (name.find('/') != std::string::npos) return is_executable_file(name) ? name : "";
  std::string path = search_path();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) {
      std::string candidate = path.substr(start, end - start) + "/" + name;
      if (is_executable_file(candidate)) return candidate;
    }
    start = end + 1;
  }
  return "";
}

ProcessResult run_program(const std::vector<std::string>& args,
                          const ProcessOptions& options) {
  ProcessResult result;
  if (args.empty()) return result;
  std::string path = find_program(args[0]);
  if (path.empty()) return result;

  // Everything the child needs is built before fork: it may not allocate.
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp = child_environment(options.unsetEnv);

  int status[2];
  if (pipe2(status, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    close(status[0]);
    exec_child(path.c_str(), argv.data(), envp.data(), options.workingDir.c_str(),
               status[1]);
  }
  close(status[1]);
  if (pid < 0) {
    close(status[0]);
    return result;
  }
  int startError = read_start_error(status[0]);
  close(status[0]);
  int exitStatus = wait_for(pid);
  if (startError != 0) return result;
  result.started = true;
  result.exitStatus = exitStatus;
  return result;
}

}  // namespace platform
