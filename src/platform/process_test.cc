#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>

#include "platform/interrupts.h"

#include "fixtures.h"

namespace naro::platform {

namespace {

using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;
using platform::ProcessOptions;
using platform::run_program;

// Writes a script that reports what it was given into files beside itself.
std::string make_reporter(const TempDir& dir) {
  std::string script = dir.file("reporter");
  fixtures::write_logging_script(
      script, dir.path(),
      "cat > \"$log/stdin\"\n"
      "stdout=$(readlink /proc/$$/fd/1); echo \"$stdout\" > \"$log/stdout\"\n"
      "printf '%s' \"${NARO_PROCESS_TEST-unset}\" > \"$log/env\"\n"
      // Field 6 of /proc/PID/stat is the session: its own when it leads one.
      "set -- $(cat /proc/$$/stat)\n"
      "[ \"$6\" = $$ ] && echo leader > \"$log/session\"\n"
      "exit 3\n");
  return script;
}

TEST(RunProgram, PassesArgumentsVerbatimAndIsolatesTheChild) {
  TempDir dir;
  std::string reporter = make_reporter(dir);
  fixtures::ScopedEnv env("NARO_PROCESS_TEST", "set");
  ProcessOptions options;
  options.workingDir = dir.path();
  options.unsetEnv = {"NARO_PROCESS_TEST"};

  platform::ProcessResult result = run_program(
      {reporter, "a b", ";touch PWNED;", "$(touch PWNED)", "-x", "", "*", "`id`"}, options);

  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitStatus, 3);
  EXPECT_EQ(read_file(dir.file("args")), "a b|;touch PWNED;|$(touch PWNED)|-x||*|`id`|");
  EXPECT_FALSE(fixtures::exists(dir.file("PWNED")));
  EXPECT_EQ(read_file(dir.file("cwd")), dir.path() + "\n");
  EXPECT_EQ(read_file(dir.file("stdin")), "");
  EXPECT_EQ(read_file(dir.file("stdout")), "/dev/null\n");
  EXPECT_EQ(read_file(dir.file("env")), "unset");
  EXPECT_EQ(read_file(dir.file("session")), "leader\n");
}

TEST(RunProgram, TellsNotStartedFromExitStatus) {
  TempDir dir;
  write_file(dir.file("exit127"), "#!/bin/sh\nexit 127\n");
  write_file(dir.file("killed"), "#!/bin/sh\nkill -KILL $$\n");
  // Executable bits but nothing the kernel can run: no shell is tried instead.
  write_file(dir.file("garbage"), "echo this is not a program\n");
  write_file(dir.file("not-executable"), "#!/bin/sh\nexit 0\n");
  for (const char* name : {"exit127", "killed", "garbage"}) {
    chmod(dir.file(name).c_str(), 0755);
  }

  struct Case {
    std::string program;
    bool started;
    int exitStatus;
  };
  const Case cases[] = {
      {"true", true, 0},
      {"false", true, 1},
      {dir.file("exit127"), true, 127},
      {dir.file("killed"), true, -1},
      {"naro-no-such-program", false, -1},
      {dir.file("garbage"), false, -1},
      {dir.file("not-executable"), false, -1},
      {dir.file("missing"), false, -1},
  };
  for (const Case& c : cases) {
    platform::ProcessResult result = run_program({c.program});
    EXPECT_EQ(result.started, c.started) << c.program;
    EXPECT_EQ(result.exitStatus, c.exitStatus) << c.program;
  }
}

// Whether the process `pid` is gone (reaped, or a zombie waiting for it). A
// process that was killed may take a moment to be reaped by whoever adopted it.
bool gone(pid_t pid) {
  for (int tries = 0; tries < 200; ++tries) {
    std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
    size_t paren = stat.rfind(')');
    if (stat.empty() || (paren != std::string::npos && stat.compare(paren + 1, 3, " Z ") == 0))
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// However the program's run ends, by itself or at its time limit, nothing it
// started in the background outlives it.
TEST(RunProgram, EndsWithEverythingItStarted) {
  struct Case {
    const char* what;
    std::string tail;
    bool timedOut;
    int exitStatus;
  };
  const Case cases[] = {
      {"ends by itself", "exit 0", false, 0},
      {"fails", "exit 2", false, 2},
      {"hangs", "exec sleep 100", true, -1},
      {"hangs without its output's end", "sleep 100", true, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_file(dir.file("tool"), "#!/bin/sh\nsleep 100 &\necho $! > " + dir.file("child") +
                                     "\n" + c.tail + "\n");
    chmod(dir.file("tool").c_str(), 0755);
    ProcessOptions options;
    options.timeLimitMs = 300;
    options.captureLimit = 100;
    const auto start = std::chrono::steady_clock::now();
    platform::ProcessResult result = run_program({dir.file("tool")}, options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE(result.started);
    EXPECT_EQ(result.timedOut, c.timedOut);
    EXPECT_EQ(result.exitStatus, c.exitStatus);
    EXPECT_LT(seconds, 10.0);
    if (c.timedOut) {
      EXPECT_GE(seconds, 0.3);
    }
    pid_t child = std::atoi(read_file(dir.file("child")).c_str());
    ASSERT_GT(child, 0);
    EXPECT_TRUE(gone(child));
  }
}

// The signals that end a run are at their defaults in the program, and none
// is blocked, whatever this process does with them.
TEST(RunProgram, StartsWithEndingSignalsAtTheirDefaults) {
  TempDir dir;
  sigset_t blocked, saved;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGUSR2);
  sigaddset(&blocked, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &blocked, &saved);
  struct sigaction ignore = {}, oldQuit = {}, oldUsr1 = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGQUIT, &ignore, &oldQuit);
  sigaction(SIGUSR1, &ignore, &oldUsr1);
  ProcessOptions options;
  options.captureLimit = 4096;
  platform::ProcessResult result = run_program({"cat", "/proc/self/status"}, options);
  sigaction(SIGQUIT, &oldQuit, nullptr);
  sigaction(SIGUSR1, &oldUsr1, nullptr);
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);

  std::istringstream lines(result.output);
  unsigned long long ignored = ~0ull, masked = ~0ull;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("SigIgn:", 0) == 0) ignored = std::stoull(line.substr(7), nullptr, 16);
    if (line.rfind("SigBlk:", 0) == 0) masked = std::stoull(line.substr(7), nullptr, 16);
  }
  EXPECT_EQ(masked, 0u);
  for (int signal : platform::ENDING_SIGNALS)
    EXPECT_EQ(ignored & (1ull << (signal - 1)), 0u) << strsignal(signal);
}

// The descriptor it is given is its descriptor 3, reachable by a short name
// whatever its path.
TEST(RunProgram, PassesOneDescriptor) {
  TempDir dir;
  write_file(dir.file("archive"), "the archive");
  int fd = open(dir.file("archive").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ProcessOptions options;
  options.captureLimit = 100;
  options.passDescriptor = fd;
  platform::ProcessResult result = run_program({"cat", "/proc/self/fd/3"}, options);
  close(fd);
  EXPECT_EQ(result.exitStatus, 0);
  EXPECT_EQ(result.output, "the archive");
}

// With no descriptor left to start it with, the program is not taken for one
// that cannot be called: the caller hears why.
TEST(RunProgram, OutOfDescriptorsIsAResourceError) {
  int lowest = dup(0);
  ASSERT_GE(lowest, 0);
  close(lowest);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit tight = saved;
  tight.rlim_cur = static_cast<rlim_t>(lowest);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  ProcessOptions options;
  options.captureLimit = 100;
  platform::ProcessResult result = run_program({"true"}, options);
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_FALSE(result.started);
  EXPECT_EQ(result.resourceError, EMFILE);
}

TEST(RunProgram, MissingWorkingDirectoryMeansNotStarted) {
  TempDir dir;
  ProcessOptions options;
  options.workingDir = dir.file("gone");
  EXPECT_FALSE(run_program({"true"}, options).started);
}

TEST(FindProgram, SearchesPathButNeverTheCurrentDirectory) {
  TempDir dir;
  TempDir bin;
  std::string tool = bin.file("naro-tool");
  write_file(tool, "#!/bin/sh\n");
  chmod(tool.c_str(), 0755);
  write_file(dir.file("naro-tool"), "#!/bin/sh\n");
  chmod(dir.file("naro-tool").c_str(), 0755);
  fixtures::ScopedCwd cwd(dir.path());

  struct Case {
    std::string path;
    std::string found;
  };
  const Case cases[] = {
      {bin.path(), tool},
      {"/nonexistent:" + bin.path(), tool},
      // Empty components stand for the current directory in a shell: not here.
      {":/nonexistent", ""},
      {"/nonexistent::", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    fixtures::ScopedEnv path("PATH", c.path);
    EXPECT_EQ(platform::find_program("naro-tool"), c.found) << "PATH=" << c.path;
  }
  // A name with a slash is taken as it is.
  EXPECT_EQ(platform::find_program("./naro-tool"), "./naro-tool");
}

}  // namespace

}  // namespace naro::platform
