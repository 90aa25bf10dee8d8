/*
 * Builds throwaway workspaces beside the built program, runs that program in them as a child
 * process, and returns what it did. Workspace::run assembles arguments and environment, then
 * forks; the child redirects its streams, enters its directory, applies set_up_child and calls
 * execve, in that order. Output goes to unlinked files that the parent reads after the child ends,
 * or through a pseudo-terminal that run_on_terminal drains as it arrives. A child that fails
 * before naro starts reports it by exit status: 125 for set-up, 126 for the directory, 127 for
 * execve.
 */
#include "e2e.h"

#include "fixtures.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pty.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace e2e {

std::string built_program() { return NARO_BINARY; }

RunOptions in_area(const Workspace& work) {
  RunOptions options;
  // Relative to the workspace root, which is itself named "area", so the child runs in an "area"
  // inside an "area". The directory must exist by the time of the run, or the child ends with 126.
  options.cwd = "area";
  options.replacePath = true;
  options.path = work.path("tools") + ":/usr/bin:/bin";
  options.environment["TZ"] = "UTC";
  options.environment["AREA"] = work.path("area");
  return options;
}

void tool(const Workspace& work, const std::string& name, const std::string& script) {
  work.write("tools/" + name, "#!/bin/sh\n" + script);
  if (::chmod(work.path("tools/" + name).c_str(), 0755) != 0)
    throw std::runtime_error("chmod of a stand-in failed");
}

namespace {

// Beside the built program, so that install_program can hard-link it.
std::string workspace_base() {
  std::string base = fs::path(NARO_BINARY).parent_path() / "e2e-work";
  fs::create_directories(base);
  return base;
}

}  // namespace

// The TempDir holds two siblings: the root that tests address by relative path, and the child's
// TMPDIR. Keeping them apart means scratch files never show up when a test lists the root.
Workspace::Workspace() : own_(workspace_base()) {
  // An ordinary user that a run becomes reaches the area through it.
  ::chmod(own_.path().c_str(), 0711);
  root_ = own_.file("area");
  temp_ = own_.file("tmp");
  fs::create_directories(root_);
  fs::create_directories(temp_);
}

Workspace::~Workspace() = default;

// Joins text without normalising it: "" gives the root itself, "a/b" a path below it, and a
// leading "../" reaches the directory that holds the root.
std::string Workspace::path(const std::string& relative) const {
  return relative.empty() ? root_ : root_ + "/" + relative;
}

void Workspace::write(const std::string& relative, std::string_view bytes) const {
  fs::path target = path(relative);
  if (target.has_parent_path()) fs::create_directories(target.parent_path());
  // Truncates in place, so an existing file keeps its mode and its other hard links, and a
  // symbolic link is written through.
  std::ofstream file(target, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + target.string());
}

std::string Workspace::read(const std::string& relative) const {
  std::ifstream file(path(relative), std::ios::binary);
  // A marker rather than an exception, so that a comparison in a test shows a missing file as
  // different from an empty one, which gives "".
  if (!file) return "<missing>";
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

bool Workspace::exists(const std::string& relative) const {
  struct stat st;
  // lstat looks at the name itself, so a dangling symbolic link counts as existing.
  return ::lstat(path(relative).c_str(), &st) == 0;
}

void Workspace::make_dir(const std::string& relative) const { fs::create_directories(path(relative)); }

void Workspace::set_mtime(const std::string& relative, long long seconds) const {
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(seconds);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  // Sets access and modification time alike. A symbolic link gets the time itself and its target
  // keeps its own.
  if (::utimensat(AT_FDCWD, path(relative).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("utimensat failed");
}

std::vector<std::string> Workspace::list(const std::string& relative) const {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(path(relative)))
    names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare whole lists. A missing directory
  // throws from the iterator above.
  std::sort(names.begin(), names.end());
  return names;
}

std::string Workspace::install_program(const std::string& relative) const {
  fs::path target = path(relative);
  fs::create_directories(target.parent_path());
  std::error_code error;
  // The link fails when the target exists or lies on another filesystem, and the copy then takes
  // over. A linked target shares its data with the built program, so nothing may write to it
  // through this path.
  fs::create_hard_link(NARO_BINARY, target, error);
  if (error) fs::copy_file(NARO_BINARY, target, fs::copy_options::overwrite_existing);
  return target.string();
}

RunOptions Workspace::board(const std::string& programPath, const std::string& tag) const {
  RunOptions options;
  options.program = install_program(programPath);
  // Replaces an extension or adds one: "NARO.EXE" gets "NARO.TAG" beside it, and plain "naro" gets
  // "naro.TAG".
  write(fs::path(programPath).replace_extension(".TAG").string(), tag);
  make_dir("area");
  options.cwd = "area";
  options.environment["TZ"] = "UTC";
  return options;
}

// Reads a whole file from its start. The child wrote through a duplicate of this descriptor, which
// shares its offset, so without the rewind the read would begin where the child's output ended.
static std::string slurp_fd(int fd) {
  std::string bytes;
  ::lseek(fd, 0, SEEK_SET);
  char block[8192];
  ssize_t got;
  while ((got = ::read(fd, block, sizeof block)) > 0) bytes.append(block, static_cast<size_t>(got));
  return bytes;
}

// Opens a file beside the root, where no listing of the area sees it, and unlinks it at once. The
// data lives on until the last descriptor closes, so the caller must close the one returned.
static int temp_fd(const std::string& root, const char* name) {
  std::string pattern = fs::path(root).parent_path() / (std::string(name) + "-XXXXXX");
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = ::mkstemp(buffer.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  ::unlink(buffer.data());
  return fd;
}

// chdir for a directory of any depth.
static bool change_dir(const std::string& dir) {
  // PATH_MAX counts the terminating null byte, so a path of exactly that many characters is
  // already too long for chdir and is entered by descriptor instead.
  if (dir.size() < PATH_MAX) return ::chdir(dir.c_str()) == 0;
  int fd = fixtures::open_deep_dir(dir);
  return fd >= 0 && ::fchdir(fd) == 0 && ::close(fd) == 0;
}

// How a run as an ordinary user is had: as the tests run, as nobody, or, where
// nobody cannot reach the built program (a build under /root), as root
// without the capabilities that pass over permissions.
enum class OrdinaryUser { NONE, SELF, NOBODY, ROOT_WITHOUT_OVERRIDE };

// Takes effect at the next execve, when the kernel computes root's new capabilities within the
// reduced bounding set. It cannot be undone, so call it only in a child.
static bool drop_permission_override() {
  // Out of the bounding set, so that the program naro runs never has them.
  for (int capability : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
    if (::prctl(PR_CAPBSET_DROP, capability, 0, 0, 0) != 0) return false;
  return true;
}

static bool become(OrdinaryUser user) {
  if (user == OrdinaryUser::SELF) return true;
  if (user == OrdinaryUser::ROOT_WITHOUT_OVERRIDE) return drop_permission_override();
  // Groups go first: once setuid has given up root, setgroups and setgid would be refused. NONE
  // fails here, too.
  return user == OrdinaryUser::NOBODY && ::setgroups(0, nullptr) == 0 &&
         ::setgid(ORDINARY_UID) == 0 && ::setuid(ORDINARY_UID) == 0;
}

// Whether a child can become `user` and then run the built program.
static bool can_become(OrdinaryUser user) {
  // Tried in a fork because the change of user is irreversible and would otherwise stick to the
  // test process.
  pid_t child = ::fork();
  if (child == 0) ::_exit(become(user) && ::access(NARO_BINARY, X_OK) == 0 ? 0 : 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

static OrdinaryUser ordinary_user() {
  // Worked out once per process and then kept. Nobody is tried before the reduced root, so the
  // latter serves only where nobody cannot run the program.
  static const OrdinaryUser user = [] {
    if (::geteuid() != 0) return OrdinaryUser::SELF;
    for (OrdinaryUser candidate : {OrdinaryUser::NOBODY, OrdinaryUser::ROOT_WITHOUT_OVERRIDE})
      if (can_become(candidate)) return candidate;
    return OrdinaryUser::NONE;
  }();
  return user;
}

bool ordinary_user_available() { return ordinary_user() != OrdinaryUser::NONE; }

// Gives a tree to the ordinary user, links and all.
static void give_to_ordinary_user(const std::string& top) {
  std::error_code ignored;
  ::lchown(top.c_str(), ORDINARY_UID, ORDINARY_UID);
  // The iterator covers only what lies below the top, hence the separate lchown before it. It does
  // not descend through symbolic links, and lchown changes a link rather than its target, so
  // nothing outside the tree changes hands.
  for (auto it = fs::recursive_directory_iterator(top, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored))
    ::lchown(it->path().c_str(), ORDINARY_UID, ORDINARY_UID);
}

// In the child, before it starts naro.
static void set_up_child(const RunOptions& options) {
  // naro starts with the standard streams alone, as from a shell.
  ::close_range(3, ~0U, 0);
  // Soft and hard limit are set together, so that an unprivileged naro cannot raise its own limit
  // again. The limits come before the change of user, while a root test process may still set any
  // value.
  if (options.openFileLimit > 0) {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.openFileLimit);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(125);
  }
  if (options.addressSpaceLimit > 0) {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.addressSpaceLimit);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(125);
  }
  if (options.fileSizeLimit > 0) {
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(options.fileSizeLimit);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(125);
  }
  // An ignored signal stays ignored across execve, whereas a handler would be reset to the
  // default.
  for (int signal : options.ignoredSignals) ::signal(signal, SIG_IGN);
  if (options.ordinaryUser && !become(ordinary_user())) ::_exit(125);
  if (options.oneCpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    // Picks the CPU the child is on, falling back to 0 if that is unknown. The affinity passes
    // through execve and on to processes naro starts.
    CPU_SET(sched_getcpu() < 0 ? 0 : sched_getcpu(), &one);
    ::sched_setaffinity(0, sizeof one, &one);
  }
  for (int fd : options.closedStreams) ::close(fd);
  // With the read end closed, a write to the stream raises SIGPIPE, or fails with EPIPE where that
  // signal is ignored.
  for (int fd : options.brokenPipeStreams) {
    int ends[2];
    if (::pipe(ends) != 0) ::_exit(125);
    ::dup2(ends[1], fd);
    ::close(ends[0]);
    ::close(ends[1]);
  }
  // No core files from runs that end by a signal.
  struct rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
}

// The child of forkpty, the session's leader: runs naro in the background
// under tostop and ends as it did, or with 99 when the terminal stopped it.
[[noreturn]] static void run_in_background(const std::string& program, std::vector<char*>& argv,
                                           std::vector<char*>& envp) {
  int tty = ::open("/dev/tty", O_RDWR);
  struct termios modes;
  if (tty < 0 || ::tcgetattr(tty, &modes) != 0) ::_exit(125);
  // With this mode set, a background process that writes to the terminal is stopped by SIGTTOU
  // instead of having its output shown.
  modes.c_lflag |= TOSTOP;
  if (::tcsetattr(tty, TCSANOW, &modes) != 0) ::_exit(125);
  ::close(tty);
  // Parent and child both call setpgid, so the job has its own group whichever runs first. The
  // session leader's group stays in the foreground, which makes the job a background one.
  pid_t job = ::fork();
  if (job == 0) {
    ::setpgid(0, 0);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::setpgid(job, job);
  int status = 0;
  // WUNTRACED makes the wait return for a stopped job as well; without it a job stopped by the
  // terminal would hang the run.
  while (::waitpid(job, &status, WUNTRACED) < 0 && errno == EINTR) {
  }
  if (WIFSTOPPED(status)) {
    ::kill(job, SIGKILL);
    ::waitpid(job, &status, 0);
    ::_exit(99);
  }
  // Passes a signal death on as an exit status, so SIGINT (2) gives 130, just as when naro is the
  // direct child.
  if (WIFSIGNALED(status)) ::_exit(128 + WTERMSIG(status));
  ::_exit(WEXITSTATUS(status));
}

static RunResult run_on_terminal(const std::string& program, std::vector<char*>& argv,
                                 std::vector<char*>& envp, const std::string& cwd,
                                 const RunOptions& options, int outFd, int errFd) {
  int master = -1;
  struct winsize size {};
  size.ws_row = 25;
  size.ws_col = static_cast<unsigned short>(options.terminalColumns);
  pid_t child = ::forkpty(&master, nullptr, nullptr, &size);
  if (child < 0) throw std::runtime_error("forkpty failed");
  if (child == 0) {
    int nullFd = ::open("/dev/null", O_RDONLY);
    ::dup2(nullFd, 0);
    // Otherwise both output streams stay on the terminal, where forkpty put them.
    if (options.streamsRedirected) {
      ::dup2(outFd, 1);
      ::dup2(errFd, 2);
    }
    if (!change_dir(cwd)) ::_exit(126);
    set_up_child(options);
    if (options.background) run_in_background(program, argv, envp);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  RunResult result;
  int status = 0;
  const auto start = std::chrono::steady_clock::now();
  char block[8192];
  // Reading while the child runs keeps it from blocking on a full terminal buffer. The loop ends
  // only when a read brings nothing and the child has been reaped.
  for (;;) {
    ssize_t got = ::read(master, block, sizeof block);
    if (got > 0) {
      result.terminal.append(block, static_cast<size_t>(got));
      // Records the total length so far, not the size of the piece: pieces of 5 and then 3 bytes
      // are noted with ends 5 and 8.
      result.arrivals.emplace_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count(),
                                   result.terminal.size());
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // EIO while no process has the terminal open: at the end, or while the
    // child, its standard streams redirected, has not yet opened /dev/tty.
    if (::waitpid(child, &status, WNOHANG) == child) break;
    ::usleep(2000);
  }
  ::close(master);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (options.streamsRedirected) {
    result.out = slurp_fd(outFd);
    result.err = slurp_fd(errFd);
  } else {
    result.out = result.terminal;
  }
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
    // Splits at the first equals sign, so "A=b=c" sets A to "b=c"; an entry without one is
    // dropped.
    if (equals != std::string::npos) environment[entry.substr(0, equals)] = entry.substr(equals + 1);
  }
  // Nothing of the caller's terminal or locale reaches the child: it gets a
  // terminal as most users have one, colours allowed, the C locale, and a test
  // says through `environment` what else it needs.
  for (const char* name : {"NO_COLOR", "COLUMNS", "LINES", "LANG", "LANGUAGE", "LC_ALL", "LC_CTYPE",
                           "LC_MESSAGES"})
    environment.erase(name);
  environment["TERM"] = "xterm";
  environment["LC_ALL"] = "C";
  if (options.replacePath) environment["PATH"] = options.path;
  environment["TMPDIR"] = temp_;
  // Applied last, so a test can override anything set above, including PATH, TERM and TMPDIR.
  for (const auto& [name, value] : options.environment) environment[name] = value;
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : environment) envStrings.push_back(name + "=" + value);

  std::vector<char*> argv, envp;
  // These pointers reach into the strings, so both string vectors must be complete by now and
  // outlive the execve.
  for (auto& s : argvStrings) argv.push_back(s.data());
  argv.push_back(nullptr);
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);

  std::string cwd = path(options.cwd);
  // The child, in a fork, cannot find out how to become one for itself.
  if (options.ordinaryUser) ordinary_user();
  // Only nobody needs to own the files; the other kinds of ordinary user keep the uid that created
  // them.
  if (options.ordinaryUser && ordinary_user() == OrdinaryUser::NOBODY) {
    give_to_ordinary_user(root_);
    give_to_ordinary_user(temp_);
  }
  int outFd = temp_fd(root_, "out");
  int errFd = temp_fd(root_, "err");
  // A terminal run returns from this branch, ahead of the peak measurement and the whileRunning
  // call.
  if (options.terminal) {
    RunResult result = run_on_terminal(program, argv, envp, cwd, options, outFd, errFd);
    ::close(outFd);
    ::close(errFd);
    return result;
  }
  const std::string peakFile = own_.file("peak");
  if (options.measurePeak) {
    // The measuring program goes in front: {naro, "-B"} becomes {helper, peak file, naro, "-B"},
    // and the helper is what gets executed.
    argv.insert(argv.begin(), {const_cast<char*>(NARO_PEAK_MEMORY),
                               const_cast<char*>(peakFile.c_str())});
    program = NARO_PEAK_MEMORY;
  }

  pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    int nullFd = ::open("/dev/null", O_RDONLY);
    ::dup2(nullFd, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    // Comes before set_up_child, so neither the lowered limits nor the changed user affect
    // entering the directory.
    if (!change_dir(cwd)) ::_exit(126);
    set_up_child(options);
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  // Runs in the parent before the wait, so the process id stays valid even if the child has
  // already ended. The child cannot stall meanwhile on unread output, since that goes to files.
  if (options.whileRunning) options.whileRunning(child);
  RunResult result;
  int status = 0;
  ::waitpid(child, &status, 0);
  // A death by signal becomes 128 plus its number, as in a shell: SIGTERM (15) gives 143.
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = slurp_fd(outFd);
  result.err = slurp_fd(errFd);
  ::close(outFd);
  ::close(errFd);
  if (options.measurePeak) {
    std::ifstream peak(peakFile);
    peak >> result.peakKiB;
    ::unlink(peakFile.c_str());
  }
  return result;
}

}  // namespace e2e
