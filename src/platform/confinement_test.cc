#include "platform/confinement.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <string>

#include "fixtures.h"
#include "platform/file_system.h"
#include "platform/process.h"

extern char** environ;

namespace naro::platform {

namespace {

using fixtures::TempDir;

// What each attempt of a confined child gave: 0 or its errno.
using Outcomes = std::map<std::string, int>;

int attempt(bool done) { return done ? 0 : errno; }

std::string file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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

}  // namespace

}  // namespace naro::platform
