#include "e2e.h"

#include <fcntl.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace e2e {

std::string built_program() { return NARO_BINARY; }

Workspace::Workspace() {
  // Beside the built program, so that install_program can hard-link it.
  std::string base = fs::path(NARO_BINARY).parent_path() / "e2e-work";
  fs::create_directories(base);
  std::string pattern = base + "/run-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  root_ = buffer.data();
  temp_ = root_ + ".tmp";
  fs::create_directories(temp_);
}

Workspace::~Workspace() {
  std::error_code ignored;
  // Make everything writable again in case a test took permissions away.
  for (auto it = fs::recursive_directory_iterator(root_, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(root_, ignored);
  fs::remove_all(temp_, ignored);
}

std::string Workspace::path(const std::string& relative) const {
  return relative.empty() ? root_ : root_ + "/" + relative;
}

void Workspace::write(const std::string& relative, std::string_view bytes) const {
  fs::path target = path(relative);
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  std::ofstream file(target, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + target.string());
}

std::string Workspace::read(const std::string& relative) const {
  std::ifstream file(path(relative), std::ios::binary);
  if (!file) return "<missing>";
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

bool Workspace::exists(const std::string& relative) const {
  struct stat st;
  return ::lstat(path(relative).c_str(), &st) == 0;
}

void Workspace::make_dir(const std::string& relative) const { fs::create_directories(path(relative)); }

void Workspace::set_mtime(const std::string& relative, long long seconds) const {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  if (::utimensat(AT_FDCWD, path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat failed");
}

std::vector<std::string> Workspace::list(const std::string& relative) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path(relative)))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string Workspace::install_program(const std::string& relative) const {
  fs::path target = path(relative);
  fs::create_directories(target.parent_path());
  std::error_code error;
  fs::create_hard_link(NARO_BINARY, target, error);
  if (error) fs::copy_file(NARO_BINARY, target, fs::copy_options::overwrite_existing);
  return target.string();
}

static std::string slurp_fd(int fd) {
  std::string bytes;
  ::lseek(fd, 0, SEEK_SET);
  char block[8192];
  ssize_t got;
  while ((got = ::read(fd, block, sizeof block)) > 0) bytes.append(block, static_cast<size_t>(got));
  return bytes;
}

static int temp_fd(const std::string& root, const char* name) {
  std::string pattern = fs::path(root).parent_path() / (std::string(name) + "-XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = ::mkstemp(buffer.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(buffer.data());
  return fd;
}

// In the child, before it starts naro.
static void set_up_child(const RunOptions& options) {
  if (options.oneCpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
    ::sched_setaffinity(0, sizeof one, &one);
  }
  for (int fd : options.closedStreams) ::close(fd);
}

static RunResult run_on_terminal(const std::string& program, std::vector<char*>& argv,
                                 std::vector<char*>& envp, const std::string& cwd,
                                 const RunOptions& options) {
  int master = -1;
  struct winsize size {};
  size.ws_row = 25;
  size.ws_col = 80;
  pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) throw std::runtime_error("forkpty failed");
  if (child == 0) {
    int nullFd = ::open("/dev/null", O_RDONLY);
    ::dup2(nullFd, 0);
    if (::chdir(cwd.c_str()) != 0) ::_exit(126);
    set_up_child(options);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  RunResult result;
  char block[8192];
  for (;;) {
    ssize_t got = ::read(master, block, sizeof block);
    if (got > 0) {
      result.out.append(block, static_cast<size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    break;  // EIO once the child has closed its side
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(master);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

RunResult Workspace::run(const std::vector<std::string>& arguments, const RunOptions& options) const {
  std::string program = options.program.empty() ? built_program() : options.program;
  std::vector<std::string> argvStrings;
  argvStrings.push_back(program);
  argvStrings.insert(argvStrings.end(), arguments.begin(), arguments.end());

  std::map<std::string, std::string> environment;
  for (char** item = environ; *item != nullptr; ++item) {
    std::string entry = *item;
    size_t equals = entry.find('=');
    if (equals != std::string::npos) environment[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  if (options.replacePath) environment["PATH"] = options.path;
  environment["TMPDIR"] = temp_;
  for (const auto& [name, value] : options.environment) environment[name] = value;
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);

  std::vector<char*> argv, envp;
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string cwd = path(options.cwd);
  if (options.terminal) return run_on_terminal(program, argv, envp, cwd, options);

  int outFd = temp_fd(root_, "out");
  int errFd = temp_fd(root_, "err");
  pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    int nullFd = ::open("/dev/null", O_RDONLY);
    ::dup2(nullFd, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    if (options.cwdFd >= 0 ? ::fchdir(options.cwdFd) != 0 : ::chdir(cwd.c_str()) != 0) ::_exit(126);
    set_up_child(options);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  RunResult result;
  int status = 0;
  ::waitpid(child, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = slurp_fd(outFd);
  result.err = slurp_fd(errFd);
  ::close(outFd);
  ::close(errFd);
  return result;
}

}  // namespace e2e
