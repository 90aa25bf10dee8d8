#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fixtures.h"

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
