#include "platform/confinement.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/timex.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <dirent.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include "fixtures.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/program_keeper.h"
#include "platform/syscall_filter.h"

extern char** environ;

namespace naro::platform {

namespace {

using fixtures::TempDir;

// What each attempt of a confined child gave: 0 or its errno.
using Outcomes = std::map<std::string, int>;

int attempt(bool done) { return done ? 0 : errno; }

// What the file holds, or what could be read of it: a process's files in
// /proc fail to read (ESRCH) once it has ended, which counts as nothing.
std::string file_bytes(const std::string& path) {
  std::string bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  char block[4096];
  for (ssize_t got; (got = read(fd, block, sizeof block)) > 0;) bytes.append(block, got);
  close(fd);
  return bytes;
}

// Runs `tries` in a forked child and hands back what each attempt gave.
Outcomes in_child(const std::function<void(Outcomes&)>& tries) {
  const std::string text = fixtures::report_from_child([&](std::string& report) {
    Outcomes outcomes;
    tries(outcomes);
    for (const auto& [name, error] : outcomes) report += name + " " + std::to_string(error) + "\n";
  });
  Outcomes outcomes;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) break;
    size_t space = text.rfind(' ', end);
    outcomes[text.substr(start, space - start)] = std::stoi(text.substr(space + 1, end - space - 1));
    start = end + 1;
  }
  return outcomes;
}

// The same in a child that first confines itself as `confinement` says.
Outcomes in_confined_child(const platform::Confinement& confinement,
                           const std::function<void(Outcomes&)>& tries) {
  return in_child([&](Outcomes& outcomes) {
    outcomes["confined"] = platform::confine(confinement) ? 0 : 1;
    tries(outcomes);
  });
}

bool write_file(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool written = write(fd, "x", 1) == 1;
  close(fd);
  return written;
}

bool read_file(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char byte;
  bool got = read(fd, &byte, 1) == 1;
  close(fd);
  return got;
}

// A TCP port on 127.0.0.1 and an abstract unix socket that the test listens
// on.
struct Listeners {
  int tcp = -1;
  int unixSocket = -1;
  sockaddr_in tcpAddress{};
  sockaddr_un unixAddress{};
  socklen_t unixLength = 0;

  Listeners() {
    tcp = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    tcpAddress.sin_family = AF_INET;
    tcpAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof tcpAddress;
    if (bind(tcp, reinterpret_cast<sockaddr*>(&tcpAddress), sizeof tcpAddress) != 0 ||
        listen(tcp, 4) != 0 ||
        getsockname(tcp, reinterpret_cast<sockaddr*>(&tcpAddress), &length) != 0)
      ADD_FAILURE() << "no TCP listener: " << strerror(errno);
    unixSocket = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    unixAddress.sun_family = AF_UNIX;
    const std::string name = "naro-test-" + std::to_string(getpid());
    std::memcpy(unixAddress.sun_path + 1, name.data(), name.size());
    unixLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (bind(unixSocket, reinterpret_cast<sockaddr*>(&unixAddress), unixLength) != 0 ||
        listen(unixSocket, 4) != 0)
      ADD_FAILURE() << "no abstract socket: " << strerror(errno);
  }
  ~Listeners() {
    close(tcp);
    close(unixSocket);
  }
  bool connect_tcp() const {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool done = connect(fd, reinterpret_cast<const sockaddr*>(&tcpAddress), sizeof tcpAddress) == 0;
    int error = errno;
    close(fd);
    errno = error;
    return done;
  }
  bool connect_unix() const {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bool done = connect(fd, reinterpret_cast<const sockaddr*>(&unixAddress), unixLength) == 0;
    int error = errno;
    close(fd);
    errno = error;
    return done;
  }
};

class Confinement : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::confinement_abi() == 0) GTEST_SKIP() << "the kernel has no Landlock";
    area_ = area.path();
    std::string scratchDir = scratchParent.file("naro-scratch");
    ASSERT_EQ(mkdir(scratchDir.c_str(), 0700), 0);
    confinement.readable = {area.path()};
    confinement.scratch = scratchDir;
    confinement.emptyDirsRemovableIn = {scratchParent.path()};
    std::ofstream(area.file("UPLOAD.ZIP")) << "upload";
    std::ofstream(elsewhere.file("secret")) << "secret";
  }

  TempDir area, elsewhere, scratchParent;
  std::string area_;
  platform::Confinement confinement;
};

// A helper (or an archiver) reads the area and what a program needs, writes
// and removes in its scratch directory, and nothing else: no file outside the
// area can be opened for reading or writing, nothing outside the scratch
// directory made, removed or changed.
TEST_F(Confinement, FilesOutsideTheAreaAndTheScratchDirectoryAreOutOfReach) {
  const std::string scratch = confinement.scratch;
  Outcomes got = in_confined_child(confinement, [&](Outcomes& o) {
    o["read area"] = attempt(read_file(area.file("UPLOAD.ZIP")));
    o["list area"] = attempt(opendir(area.path().c_str()) != nullptr);
    o["read system"] = attempt(read_file("/usr/include/stdio.h") || access("/usr/include/stdio.h", F_OK) != 0);
    o["write scratch"] = attempt(write_file(scratch + "/FILE_ID.DIZ"));
    o["make dir in scratch"] = attempt(mkdir((scratch + "/sub").c_str(), 0700) == 0);
    o["symlink in scratch"] = attempt(symlink(area.file("UPLOAD.ZIP").c_str(), (scratch + "/A").c_str()) == 0);
    o["read through scratch link"] = attempt(read_file(scratch + "/A"));
    o["remove in scratch"] = attempt(unlink((scratch + "/FILE_ID.DIZ").c_str()) == 0);
    o["remove dir in scratch"] = attempt(rmdir((scratch + "/sub").c_str()) == 0);
    o["read outside"] = attempt(read_file(elsewhere.file("secret")));
    o["write outside"] = attempt(write_file(elsewhere.file("secret")));
    o["read /etc/passwd"] = attempt(read_file("/etc/passwd"));
    o["write in area"] = attempt(write_file(area.file("PLANTED")));
    o["change upload"] = attempt(write_file(area.file("UPLOAD.ZIP")));
    o["remove upload"] = attempt(unlink(area.file("UPLOAD.ZIP").c_str()) == 0);
    o["write beside scratch"] = attempt(write_file(scratchParent.file("beside")));
    o["write in /tmp"] = attempt(write_file("/tmp/naro-confinement-test-" + std::to_string(getpid())));
    o["link upload into scratch"] = attempt(link(area.file("UPLOAD.ZIP").c_str(), (scratch + "/B").c_str()) == 0);
    unlink((scratch + "/A").c_str());
    o["remove own scratch"] = attempt(rmdir(scratch.c_str()) == 0);
  });
  const Outcomes expected = {
      {"confined", 0},
      {"read area", 0},
      {"list area", 0},
      {"read system", 0},
      {"write scratch", 0},
      {"make dir in scratch", 0},
      {"symlink in scratch", 0},
      {"read through scratch link", 0},
      {"remove in scratch", 0},
      {"remove dir in scratch", 0},
      {"read outside", EACCES},
      {"write outside", EACCES},
      {"read /etc/passwd", EACCES},
      {"write in area", EACCES},
      {"change upload", EACCES},
      {"remove upload", EACCES},
      {"write beside scratch", EACCES},
      {"write in /tmp", EACCES},
      // Linking needs the right to make a file and to refer to it: denied
      // (EXDEV) across rules, whatever the ABI.
      {"link upload into scratch", EXDEV},
      {"remove own scratch", 0},
  };
  EXPECT_EQ(got, expected);
  EXPECT_FALSE(fixtures::exists(area.file("PLANTED")));
}

// The one file of a single-file run, or the file a link in the area leads
// to, is read; its directory is not.
TEST_F(Confinement, AReadableFileOpensNothingBesideIt) {
  confinement.readable = {elsewhere.file("secret")};
  std::ofstream(elsewhere.file("other")) << "other";
  Outcomes got = in_confined_child(confinement, [&](Outcomes& o) {
    o["read it"] = attempt(read_file(elsewhere.file("secret")));
    o["read beside"] = attempt(read_file(elsewhere.file("other")));
    o["write it"] = attempt(write_file(elsewhere.file("secret")));
  });
  EXPECT_EQ(got, (Outcomes{{"confined", 0}, {"read it", 0}, {"read beside", EACCES},
                           {"write it", EACCES}}));
}

// A file given as a descriptor taken earlier is the file that was found
// then, whatever its name leads to now; a directory given so is granted
// nothing.
TEST_F(Confinement, AFileResolvedOnceIsTheOneThatWasFound) {
  confinement.readable.clear();
  std::ofstream(elsewhere.file("found")) << "found";
  std::ofstream(elsewhere.file("other")) << "other";
  platform::FileHandle file(elsewhere.file("found"));
  platform::FileHandle directory(elsewhere.path());
  ASSERT_GE(file.descriptor(), 0);
  ASSERT_GE(directory.descriptor(), 0);
  confinement.readableFiles = {file.descriptor(), directory.descriptor()};
  ASSERT_EQ(rename(elsewhere.file("found").c_str(), elsewhere.file("moved").c_str()), 0);
  std::ofstream(elsewhere.file("found")) << "put there since";
  Outcomes got = in_confined_child(confinement, [&](Outcomes& o) {
    o["read the file found"] = attempt(read_file(elsewhere.file("moved")));
    o["read what the name leads to now"] = attempt(read_file(elsewhere.file("found")));
    o["read in the directory"] = attempt(read_file(elsewhere.file("other")));
    o["list the directory"] = attempt(opendir(elsewhere.path().c_str()) != nullptr);
  });
  EXPECT_EQ(got, (Outcomes{{"confined", 0},
                           {"read the file found", 0},
                           {"read what the name leads to now", EACCES},
                           {"read in the directory", EACCES},
                           {"list the directory", EACCES}}));
}

// No TCP from ABI 4, and from ABI 6 no signal and no abstract socket that
// reach the test's own process.
TEST_F(Confinement, NoNetworkNoSignalsNoAbstractSocketsOutside) {
  Listeners listeners;
  const pid_t test = getpid();
  Outcomes got = in_confined_child(confinement, [&](Outcomes& o) {
    o["tcp"] = attempt(listeners.connect_tcp());
    o["abstract socket"] = attempt(listeners.connect_unix());
    o["signal the test"] = attempt(kill(test, 0) == 0);
    // What it starts itself is inside: it may be stopped.
    pid_t own = fork();
    if (own == 0) {
      pause();
      _exit(0);
    }
    o["signal its own child"] = attempt(kill(own, SIGKILL) == 0);
    waitpid(own, nullptr, 0);
  });
  const int abi = platform::confinement_abi();
  EXPECT_EQ(got["confined"], 0);
  EXPECT_EQ(got["tcp"], abi >= 4 ? EACCES : 0);
  EXPECT_EQ(got["abstract socket"], abi >= 6 ? EPERM : 0);
  EXPECT_EQ(got["signal the test"], abi >= 6 ? EPERM : 0);
  EXPECT_EQ(got["signal its own child"], 0);
}

// A program started through start_confined is confined; the caller is not.
TEST_F(Confinement, AProgramStartsConfinedAndItsCallerStaysAsItWas) {
  const std::string outside = elsewhere.file("written-by-program");
  const std::string inside = confinement.scratch + "/written-by-program";
  const std::string script = "echo x > " + outside + "; echo x > " + inside;
  std::vector<char*> argv = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                             const_cast<char*>(script.c_str()), nullptr};
  platform::ProgramStart start;
  start.path = "/bin/sh";
  start.argv = argv.data();
  start.envp = environ;
  pid_t pid = 0;
  ASSERT_EQ(platform::start_confined(confinement, start, pid), 0);
  int status;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_FALSE(fixtures::exists(outside));
  EXPECT_TRUE(fixtures::exists(inside));
  EXPECT_TRUE(write_file(elsewhere.file("written-by-caller")));
}

// A descriptor it is given is open in it, under the number asked for; the
// file it names may lie where the program may not open it by name.
TEST_F(Confinement, AProgramIsGivenOneDescriptor) {
  int secret = open(elsewhere.file("secret").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(secret, 0);
  const std::string script = "read line <&3; [ \"$line\" = secret ] || exit 4; cat " +
                             elsewhere.file("secret") + " && exit 5; true <&4 && exit 6; exit 0";
  std::vector<char*> argv = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                             const_cast<char*>(script.c_str()), nullptr};
  platform::ProgramStart start;
  start.path = "/bin/sh";
  start.argv = argv.data();
  start.envp = environ;
  start.passed = secret;
  pid_t pid = 0;
  ASSERT_EQ(platform::start_confined(confinement, start, pid), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  close(secret);
}

// A ruleset short of a rule for want of descriptors is not applied: the
// process is not confined by half, and a program is not started at all.
TEST_F(Confinement, NoRulesetIsAppliedShortOfARule) {
  Outcomes got = in_child([&](Outcomes& o) {
    // Room for the ruleset and none for the rules.
    int next = dup(0);
    close(next);
    struct rlimit limit = {static_cast<rlim_t>(next + 1), static_cast<rlim_t>(next + 1)};
    setrlimit(RLIMIT_NOFILE, &limit);
    o["confine"] = platform::confine(confinement) ? 0 : 1;
    platform::ProgramStart start;
    start.path = "/bin/true";
    char* argv[] = {const_cast<char*>("true"), nullptr};
    start.argv = argv;
    start.envp = environ;
    pid_t pid = 0;
    o["start"] = platform::start_confined(confinement, start, pid);
  });
  EXPECT_EQ(got["confine"], 1);
  EXPECT_EQ(got["start"], EMFILE);
}

// A confined program starts as run_program starts any other: its output
// captured, nothing of ours open in it, every signal let through and
// default, and "could not be started" known for certain.
TEST_F(Confinement, ConfinedProgramsStartAsOthersDo) {
  int ours = open("/dev/null", O_WRONLY);  // inheritable, were it not closed
  ASSERT_GE(ours, 3);
  sigset_t blocked, saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigprocmask(SIG_BLOCK, &blocked, &saved);
  struct sigaction ignore {}, savedPipe {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &savedPipe);
  struct Case {
    std::string script;
    std::string workingDir;
    bool started;
    int exitStatus;
    std::string output;
  } cases[] = {
      {"echo hello; read line; echo \"[$line]\" >&2", "", true, 0, "hello\n"},
      {"pwd", confinement.scratch, true, 0, confinement.scratch + "\n"},
      {"echo x >&" + std::to_string(ours), "", true, 2, ""},
      {"kill -TERM $$; sleep 5", "", true, -1, ""},
      {"kill -PIPE $$; exit 0", "", true, -1, ""},
      {"exit 0", area.file("missing"), false, -1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    platform::ProcessOptions options;
    options.captureLimit = 100;
    options.workingDir = c.workingDir;
    options.confinement = confinement;
    platform::ProcessResult run = platform::run_program({"/bin/sh", "-c", c.script}, options);
    EXPECT_EQ(run.started, c.started);
    EXPECT_EQ(run.exitStatus, c.exitStatus);
    EXPECT_EQ(run.output, c.output);
  }
  {
    // Its standard error into a file of its scratch directory, made anew.
    platform::ProcessOptions options;
    options.captureLimit = 100;
    options.errorFile = confinement.scratch + "/.errors";
    options.confinement = confinement;
    platform::ProcessResult run = platform::run_program({"/bin/sh", "-c", "echo oops >&2; echo out"}, options);
    EXPECT_EQ(run.output, "out\n");
    EXPECT_EQ(file_bytes(options.errorFile), "oops\n");
    EXPECT_FALSE(platform::run_program({"/bin/sh", "-c", "exit 0"}, options).started);
  }
  // Nothing but the system's programs and PATH's runs: not even a copy of
  // one in the area.
  fixtures::write_file(area.file("true"), file_bytes("/bin/true"));
  chmod(area.file("true").c_str(), 0755);
  platform::ProcessOptions options;
  options.confinement = confinement;
  EXPECT_FALSE(platform::run_program({area.file("no-such-program")}, options).started);
  EXPECT_FALSE(platform::run_program({area.file("true")}, options).started);
  options.confinement.reset();
  EXPECT_TRUE(platform::run_program({area.file("true")}, options).started);
  sigaction(SIGPIPE, &savedPipe, nullptr);
  sigprocmask(SIG_SETMASK, &saved, nullptr);
  close(ours);
}

// The system-call filters, one table of tries for the three: what each
// does with every call of its policy that a test can make without harm.
// NOT_LOOKED_AT: the outcome is the system's, not the filter's (a root run
// may mount, an ordinary one not).
constexpr int NOT_LOOKED_AT = -1;

struct CallTry {
  const char* what;
  std::function<bool(const std::string& dir)> attempt;
  int run, helper, archiver;  // 0: allowed, else the errno of its denial
};

bool closed(int fd) { return fd >= 0 && close(fd) == 0; }
bool child_ends(pid_t pid) {
  if (pid == 0) _exit(0);
  return pid > 0 && waitpid(pid, nullptr, 0) == pid;
}

const CallTry CALL_TRIES[] = {
    {"read a file", [](const std::string& d) { return closed(open((d + "/f").c_str(), O_RDONLY)); }, 0, 0, 0},
    {"open to write", [](const std::string& d) { return closed(open((d + "/f").c_str(), O_WRONLY)); }, 0, 0, 0},
    {"open to truncate", [](const std::string& d) { return closed(open((d + "/f").c_str(), O_WRONLY | O_TRUNC)); }, EPERM, EPERM, 0},
    {"open to read and truncate", [](const std::string& d) { return closed(open((d + "/f").c_str(), O_RDONLY | O_TRUNC)); }, EPERM, EPERM, 0},
    {"creat", [](const std::string& d) { return closed(creat((d + "/g").c_str(), 0600)); }, EPERM, EPERM, 0},
    {"truncate by name", [](const std::string& d) { return truncate((d + "/f").c_str(), 0) == 0; }, EPERM, EPERM, EPERM},
    {"truncate by descriptor", [](const std::string& d) {
       int fd = open((d + "/f").c_str(), O_WRONLY);
       bool done = ftruncate(fd, 0) == 0;
       int error = errno;
       close(fd);
       errno = error;
       return done; }, 0, EPERM, 0},
    {"make and remove a directory", [](const std::string& d) {
       return mkdir((d + "/sub").c_str(), 0700) == 0 && rmdir((d + "/sub").c_str()) == 0; }, 0, 0, 0},
    {"make and remove a link", [](const std::string& d) {
       return symlink("f", (d + "/l").c_str()) == 0 && unlink((d + "/l").c_str()) == 0; }, 0, 0, 0},
    {"a pipe", [](const std::string&) { int p[2]; return pipe(p) == 0 && closed(p[0]) && closed(p[1]); }, 0, 0, 0},
    {"unix socket", [](const std::string&) { return closed(socket(AF_UNIX, SOCK_STREAM, 0)); }, 0, EPERM, EPERM},
    {"UDP socket", [](const std::string&) { return closed(socket(AF_INET, SOCK_DGRAM, 0)); }, 0, EPERM, EPERM},
    {"UDP socket, IPv6", [](const std::string&) { return closed(socket(AF_INET6, SOCK_DGRAM, 0)); }, NOT_LOOKED_AT, EPERM, EPERM},
    {"raw socket", [](const std::string&) { return closed(socket(AF_INET, SOCK_RAW, IPPROTO_ICMP)); }, NOT_LOOKED_AT, EPERM, EPERM},
    {"packet socket", [](const std::string&) { return closed(socket(AF_PACKET, SOCK_RAW, 0)); }, NOT_LOOKED_AT, EPERM, EPERM},
    {"netlink socket", [](const std::string&) { return closed(socket(AF_NETLINK, SOCK_RAW, 0)); }, NOT_LOOKED_AT, EPERM, EPERM},
    {"socket pair", [](const std::string&) { int p[2]; return socketpair(AF_UNIX, SOCK_STREAM, 0, p) == 0; }, 0, EPERM, EPERM},
    {"chmod", [](const std::string& d) { return chmod((d + "/m").c_str(), 0666) == 0; }, 0, EPERM, 0},
    {"fchmod", [](const std::string& d) {
       int fd = open((d + "/m").c_str(), O_RDONLY);
       bool done = fchmod(fd, 0666) == 0;
       close(fd);
       return done; }, 0, EPERM, 0},
    {"fchmodat", [](const std::string& d) { return fchmodat(AT_FDCWD, (d + "/m").c_str(), 0666, 0) == 0; }, 0, EPERM, 0},
    {"chown", [](const std::string& d) { return chown((d + "/m").c_str(), getuid(), getgid()) == 0; }, 0, EPERM, 0},
    {"lchown", [](const std::string& d) { return lchown((d + "/m").c_str(), getuid(), getgid()) == 0; }, 0, EPERM, 0},
    {"fchownat", [](const std::string& d) { return fchownat(AT_FDCWD, (d + "/m").c_str(), getuid(), getgid(), 0) == 0; }, 0, EPERM, 0},
    {"utimensat", [](const std::string& d) { return utimensat(AT_FDCWD, (d + "/m").c_str(), nullptr, 0) == 0; }, 0, EPERM, 0},
    {"utimes", [](const std::string& d) { return utimes((d + "/m").c_str(), nullptr) == 0; }, 0, EPERM, 0},
    {"setxattr", [](const std::string& d) { return setxattr((d + "/m").c_str(), "user.naro", "x", 1, 0) == 0; }, NOT_LOOKED_AT, EPERM, 0},
    {"removexattr", [](const std::string& d) { return removexattr((d + "/m").c_str(), "user.naro") == 0; }, NOT_LOOKED_AT, EPERM, 0},
    {"signal itself", [](const std::string&) { return kill(getpid(), 0) == 0; }, 0, 0, 0},
    {"signal its parent", [](const std::string&) { return kill(getppid(), 0) == 0; }, 0, EPERM, 0},
    {"fork", [](const std::string&) { return child_ends(fork()); }, 0, EPERM, 0},
    {"clone with a namespace", [](const std::string&) {
       return child_ends(static_cast<pid_t>(syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, 0, 0, 0, 0))); },
     NOT_LOOKED_AT, EPERM, EPERM},
    {"clone3", [](const std::string&) { return syscall(SYS_clone3, nullptr, 0) == 0; }, NOT_LOOKED_AT, EPERM, ENOSYS},
    {"unshare", [](const std::string&) { return unshare(CLONE_NEWUSER) == 0; }, NOT_LOOKED_AT, EPERM, EPERM},
    {"run a program", [](const std::string& d) {
       char* argv[] = {nullptr};
       return execve((d + "/missing").c_str(), argv, argv) == 0; }, ENOENT, EPERM, ENOENT},
    {"trace", [](const std::string&) { return ptrace(PTRACE_PEEKDATA, getppid(), nullptr, nullptr) != -1; }, NOT_LOOKED_AT, EPERM, EPERM},
    {"read another's memory", [](const std::string&) {
       char byte;
       iovec local = {&byte, 1}, remote = {&byte, 1};
       return syscall(SYS_process_vm_readv, getppid(), &local, 1, &remote, 1, 0) == 1; }, NOT_LOOKED_AT, EPERM, EPERM},
    // Where it is let through (the run, as root) it is taken down again: the
    // child shares the machine's mounts.
    {"mount", [](const std::string& d) {
       if (mount("none", d.c_str(), "tmpfs", 0, nullptr) != 0) return false;
       umount(d.c_str());
       return true; }, NOT_LOOKED_AT, EPERM, EPERM},
    {"chroot", [](const std::string& d) { return chroot(d.c_str()) == 0; }, NOT_LOOKED_AT, EPERM, EPERM},
    {"bpf", [](const std::string&) { return syscall(SYS_bpf, 0, nullptr, 0) == 0; }, NOT_LOOKED_AT, EPERM, EPERM},
    {"keyctl", [](const std::string&) { return syscall(SYS_keyctl, 0, 0, 0, 0, 0) >= 0; }, NOT_LOOKED_AT, EPERM, EPERM},
    {"io_uring", [](const std::string&) { return syscall(SYS_io_uring_setup, 1, nullptr) >= 0; }, NOT_LOOKED_AT, EPERM, EPERM},
    {"kexec", [](const std::string&) { return syscall(SYS_kexec_load, 0, 0, nullptr, 0) == 0; }, NOT_LOOKED_AT, EPERM, EPERM},
    // A magic number the kernel refuses (EINVAL), were the call let through.
    {"reboot", [](const std::string&) { return syscall(SYS_reboot, 0, 0, 0, nullptr) == 0; }, NOT_LOOKED_AT, EPERM, EPERM},
    {"set the clock", [](const std::string&) {
       timespec now;
       clock_gettime(CLOCK_REALTIME, &now);
       return clock_settime(CLOCK_REALTIME, &now) == 0; }, NOT_LOOKED_AT, EPERM, EPERM},
    {"adjust the clock", [](const std::string&) { timex t{}; return syscall(SYS_adjtimex, &t) >= 0; }, NOT_LOOKED_AT, EPERM, EPERM},
    // Last, as it leaves its process group: first a group of its own, then
    // a session.
    {"a process group of its own", [](const std::string&) { return setpgid(0, 0) == 0; }, 0, EPERM, EPERM},
    {"a session of its own", [](const std::string&) { return child_ends(fork()) && setsid() >= 0; }, NOT_LOOKED_AT, EPERM, EPERM},
};

// The mode, owner, times and extended attribute of a file, as text.
std::string metadata_of(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return "gone";
  char value[16] = {};
  const ssize_t tagged = getxattr(path.c_str(), "user.naro", value, sizeof value);
  return std::to_string(st.st_mode) + " " + std::to_string(st.st_uid) + ":" +
         std::to_string(st.st_gid) + " " + std::to_string(st.st_atim.tv_sec) + "." +
         std::to_string(st.st_atim.tv_nsec) + " " + std::to_string(st.st_mtim.tv_sec) + "." +
         std::to_string(st.st_mtim.tv_nsec) + (tagged > 0 ? " tagged" : "");
}

// Applies the filter of `role` in a forked child and makes every try there.
// The tries that change a file's metadata do so on "m": whether it changed
// is "m changed".
Outcomes filtered_tries(const std::string& role, const std::string& dir) {
  const std::string before = metadata_of(dir + "/m");
  return in_child([&](Outcomes& o) {
    bool filtered = false;
    if (role == "run") filtered = platform::filter_run();
    if (role == "helper" || role == "helper, its filter made ahead")
      filtered = platform::filter_helper();
    if (role == "archiver") filtered = platform::install_filter(platform::archiver_filter());
    o["filtered"] = filtered ? 0 : 1;
    if (!filtered) return;
    for (const CallTry& t : CALL_TRIES) {
      errno = 0;
      o[t.what] = t.attempt(dir) ? 0 : errno;
    }
    o["m changed"] = metadata_of(dir + "/m") != before;
  });
}

TEST(SyscallFilter, EachRoleIsAllowedAndDeniedWhatItsTableSays) {
  if (platform::archiver_filter() == nullptr) GTEST_SKIP() << "no seccomp here";
  for (const char* role : {"run", "helper", "archiver", "helper, its filter made ahead"}) {
    SCOPED_TRACE(role);
    // As the run makes it before its helpers: here, for the child.
    if (std::string(role) == "helper, its filter made ahead") platform::prepare_helper_filter();
    TempDir dir;
    std::ofstream(dir.file("f")) << "bytes";
    std::ofstream(dir.file("m")) << "bytes";
    // A time of its own, which a try that sets the times to now would change.
    const timespec past[2] = {{1000, 0}, {1000, 0}};
    utimensat(AT_FDCWD, dir.file("m").c_str(), past, 0);
    Outcomes got = filtered_tries(role, dir.path());
    ASSERT_EQ(got["filtered"], 0);
    // The run may change what it likes; a helper is refused, and an
    // archiver's change is let through and does nothing.
    if (std::string(role) != "run") {
      EXPECT_EQ(got["m changed"], 0);
    }
    for (const CallTry& t : CALL_TRIES) {
      const std::string r = role;
      const int expected = r == "run" ? t.run : r == "archiver" ? t.archiver : t.helper;
      if (expected == NOT_LOOKED_AT) continue;
      EXPECT_EQ(got[t.what], expected) << t.what;
    }
  }
}

std::string own_status() { return file_bytes("/proc/self/status"); }

// No capability is left but the one that reads any file, and only where the
// process had it (root); as an ordinary user nothing is left either.
TEST(Capabilities, AreDroppedInEverySet) {
  for (bool ordinary : {false, true}) {
    SCOPED_TRACE(ordinary ? "an ordinary user" : "as started");
    if (ordinary && getuid() != 0) continue;
    Outcomes got = in_child([&](Outcomes& o) {
      if (ordinary && (setgid(65534) != 0 || setuid(65534) != 0)) {
        o["became nobody"] = errno;
        return;
      }
      o["dropped"] = platform::drop_capabilities() ? 0 : 1;
      std::istringstream lines(own_status());
      for (std::string line; std::getline(lines, line);) {
        if (line.rfind("Cap", 0) != 0) continue;
        const std::string set = line.substr(0, line.find(':'));
        const unsigned long long bits = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
        // Bit 2: the capability to read and search any file.
        o[set] = static_cast<int>(bits & ~(1ULL << 2) ? 1 : 0);
        o[set + " keeps reading"] = static_cast<int>(bits >> 2 & 1);
      }
    });
    EXPECT_EQ(got["became nobody"], 0);
    EXPECT_EQ(got["dropped"], 0);
    EXPECT_EQ(got["CapEff"], 0);
    EXPECT_EQ(got["CapPrm"], 0);
    EXPECT_EQ(got["CapInh"], 0);
    EXPECT_EQ(got["CapAmb"], 0);
    EXPECT_EQ(got["CapInh keeps reading"], 0);
    if (getuid() == 0 && !ordinary) {
      EXPECT_EQ(got["CapBnd"], 0);
      EXPECT_EQ(got["CapEff keeps reading"], 1);
    }
    if (ordinary) {
      EXPECT_EQ(got["CapEff keeps reading"], 0);
    }
  }
}

// From ABI 9 no path socket bound outside the confinement is reached, from
// ABI 10 no UDP port, over IPv4 or IPv6.
TEST_F(Confinement, NoPathSocketAndNoUdpOutside) {
  const int abi = platform::confinement_abi();
  const std::string path = elsewhere.file("socket");
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, path.data(), path.size());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  int udp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in udpAddress{};
  udpAddress.sin_family = AF_INET;
  udpAddress.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof udpAddress;
  ASSERT_EQ(bind(udp, reinterpret_cast<sockaddr*>(&udpAddress), sizeof udpAddress), 0);
  ASSERT_EQ(getsockname(udp, reinterpret_cast<sockaddr*>(&udpAddress), &length), 0);
  int udp6 = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in6 udp6Address{};
  udp6Address.sin6_family = AF_INET6;
  udp6Address.sin6_addr = in6addr_loopback;
  length = sizeof udp6Address;
  const bool haveIpv6 = udp6 >= 0 &&
                        bind(udp6, reinterpret_cast<sockaddr*>(&udp6Address), sizeof udp6Address) == 0 &&
                        getsockname(udp6, reinterpret_cast<sockaddr*>(&udp6Address), &length) == 0;
  Outcomes got = in_confined_child(confinement, [&](Outcomes& o) {
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    o["path socket"] = attempt(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    close(fd);
    fd = socket(AF_INET, SOCK_DGRAM, 0);
    o["UDP send"] = attempt(sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&udpAddress), sizeof udpAddress) == 1);
    o["UDP connect"] = attempt(connect(fd, reinterpret_cast<sockaddr*>(&udpAddress), sizeof udpAddress) == 0);
    close(fd);
    if (haveIpv6) {
      fd = socket(AF_INET6, SOCK_DGRAM, 0);
      o["UDP send, IPv6"] = attempt(sendto(fd, "x", 1, 0, reinterpret_cast<sockaddr*>(&udp6Address), sizeof udp6Address) == 1);
      close(fd);
    }
  });
  EXPECT_EQ(got["confined"], 0);
  EXPECT_EQ(got["path socket"], abi >= 9 ? EACCES : 0);
  EXPECT_EQ(got["UDP send"], abi >= 10 ? EACCES : 0);
  EXPECT_EQ(got["UDP connect"], abi >= 10 ? EACCES : 0);
  if (haveIpv6) {
    EXPECT_EQ(got["UDP send, IPv6"], abi >= 10 ? EACCES : 0);
  }
  char byte;
  EXPECT_EQ(recv(udp, &byte, 1, 0), abi >= 10 ? -1 : 1);
  close(listener);
  close(udp);
  if (udp6 >= 0) close(udp6);
}

// An archiver's confinement rules truncation: in its scratch directory only.
// Without it (the run's and the helpers'), truncation is left to their
// filters, and Landlock does not stand in its way.
TEST_F(Confinement, TruncationIsRuledOnlyWhereAsked) {
  if (platform::confinement_abi() < 3) GTEST_SKIP() << "no truncation right before ABI 3";
  for (bool truncation : {true, false}) {
    SCOPED_TRACE(truncation ? "an archiver's" : "a helper's");
    confinement.truncation = truncation;
    const std::string scratch = confinement.scratch;
    fixtures::write_file(scratch + "/MADE", "made");
    Outcomes got = in_confined_child(confinement, [&](Outcomes& o) {
      o["truncate in scratch"] = attempt(closed(open((scratch + "/MADE").c_str(), O_WRONLY | O_TRUNC)));
      o["truncate the upload"] =
          attempt(closed(open(area.file("UPLOAD.ZIP").c_str(), O_RDONLY | O_TRUNC)));
    });
    EXPECT_EQ(got["confined"], 0);
    EXPECT_EQ(got["truncate in scratch"], 0);
    EXPECT_EQ(got["truncate the upload"], truncation ? EACCES : 0);
    std::ofstream(area.file("UPLOAD.ZIP")) << "upload";
  }
}

// Processes named `sleep SECONDS` (an unusual duration stands for a tag).
int sleepers(int seconds) {
  int found = 0;
  const std::string wanted = "sleep" + std::string(1, '\0') + std::to_string(seconds) + '\0';
  DIR* proc = opendir("/proc");
  while (struct dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    std::string status = file_bytes(std::string("/proc/") + entry->d_name + "/stat");
    const size_t close = status.rfind(')');
    if (close != std::string::npos && status.compare(close + 2, 1, "Z") == 0) continue;
    if (file_bytes(std::string("/proc/") + entry->d_name + "/cmdline") == wanted) ++found;
  }
  if (proc != nullptr) closedir(proc);
  return found;
}

// Waits up to ten seconds (a loaded machine) for every such sleeper to be
// gone.
int sleepers_left(int seconds) {
  for (int tries = 0; tries < 1000 && sleepers(seconds) > 0; ++tries) usleep(10000);
  return sleepers(seconds);
}

// Nothing a program started outlives its run: not a process in the
// background, not one that left through a double fork, and one that tries a
// session of its own cannot have it.
TEST_F(Confinement, NothingAProgramStartedOutlivesIt) {
  const int tag = 3000 + getpid() % 1000;
  const std::string sleep = "sleep " + std::to_string(tag);
  const std::string script = sleep + " & (" + sleep + " &) ; setsid " + sleep +
                             " 2>/dev/null & echo started";
  platform::ProcessOptions options;
  options.confinement = confinement;
  options.captureLimit = 100;
  platform::ProcessResult run = platform::run_program({"/bin/sh", "-c", script}, options);
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.output, "started\n");
  EXPECT_EQ(sleepers_left(tag), 0);
}

// When the process that started it ends, even by SIGKILL, the program and
// all it started end too: through its keeper, or by itself where it was
// started directly.
TEST_F(Confinement, AProgramEndsWhenItsStarterIsKilled) {
  for (bool keeper : {true, false}) {
    SCOPED_TRACE(keeper ? "through a keeper" : "started directly");
    const int tag = 4000 + getpid() % 1000 + (keeper ? 0 : 1000);
    const std::string sleep = "sleep " + std::to_string(tag);
    const std::string script = keeper ? sleep + " & (" + sleep + " &); " + sleep : "exec " + sleep;
    pid_t starter = fork();
    if (starter == 0) {
      if (keeper) {
        platform::ProcessOptions options;
        options.confinement = confinement;
        platform::run_program({"/bin/sh", "-c", script}, options);
      } else {
        std::vector<char*> argv = {const_cast<char*>("sh"), const_cast<char*>("-c"),
                                   const_cast<char*>(script.c_str()), nullptr};
        platform::ProgramStart start;
        start.path = "/bin/sh";
        start.argv = argv.data();
        start.envp = environ;
        pid_t pid;
        platform::start_confined(confinement, start, pid);
        pause();
      }
      _exit(0);
    }
    const int expected = keeper ? 3 : 1;
    for (int tries = 0; tries < 1000 && sleepers(tag) < expected; ++tries) usleep(10000);
    EXPECT_EQ(sleepers(tag), expected);
    kill(starter, SIGKILL);
    waitpid(starter, nullptr, 0);
    EXPECT_EQ(sleepers_left(tag), 0);
  }
}

// Its limits are hard: the file size (with one asked for) and the processor
// time, a second past the time limit.
TEST_F(Confinement, AProgramCannotRaiseItsLimits) {
  platform::ProcessOptions options;
  options.confinement = confinement;
  options.captureLimit = 100;
  options.fileSizeLimit = 512 * 1000;
  options.timeLimitMs = 20 * 1000;
  platform::ProcessResult run = platform::run_program(
      {"/bin/sh", "-c", "ulimit -H -f; ulimit -f; ulimit -H -t; ulimit -t; ulimit -f 2000 || echo kept"},
      options);
  EXPECT_EQ(run.output, "1000\n1000\n22\n21\nkept\n");
}

}  // namespace

}  // namespace naro::platform
