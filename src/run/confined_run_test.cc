#include "run/confined_run.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <string>

#include "fixtures.h"
#include "platform/confinement.h"

namespace naro::run {

namespace {

using fixtures::TempDir;

// Each check runs in a forked child (fixtures::report_from_child), which
// reports the checks that did not come out as expected, one a line.
using fixtures::report_from_child;

bool can_read(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

bool can_write(const std::string& path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

// Empties a file through an open for reading only, which Landlock's right to
// write does not see.
bool can_truncate(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_TRUNC | O_CLOEXEC);
  if (fd >= 0) close(fd);
  return fd >= 0;
}

void expect(std::string& wrong, const char* what, bool done, bool allowed) {
  if (done != allowed) wrong += std::string(what) + (done ? ": allowed\n" : ": denied\n");
}

class ConfinedRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (platform::confinement_abi() == 0) GTEST_SKIP() << "the kernel has no Landlock";
    runScratch = tmp.file("naro-run");
    helperScratch = runScratch + "/naro-helper";
    ASSERT_EQ(mkdir(runScratch.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(helperScratch.c_str(), 0700), 0);
    std::ofstream(area.file("UPLOAD.ZIP")) << "upload";
    std::ofstream(area.file("FILE_ID.DIZ")) << "old";
    std::ofstream(elsewhere.file("secret")) << "secret";
  }

  TempDir tmp, area, elsewhere;
  std::string runScratch, helperScratch;
};

// A helper reads the area and writes its own scratch directory, which it
// removes at its end; a file outside the area it can open for neither
// reading nor writing, and nothing in the area can it change.
TEST_F(ConfinedRun, AHelperReachesTheAreaAndItsScratchDirectoryOnly) {
  std::string wrong = report_from_child([&](std::string& w) {
    confine_helper(area_confinement({area.path()}), helperScratch);
    expect(w, "read area", can_read(area.file("UPLOAD.ZIP")), true);
    expect(w, "write scratch", can_write(helperScratch + "/FILE_ID.DIZ"), true);
    expect(w, "read outside", can_read(elsewhere.file("secret")), false);
    expect(w, "write outside", can_write(elsewhere.file("secret")), false);
    expect(w, "write area", can_write(area.file("NEW")), false);
    expect(w, "truncate an upload", can_truncate(area.file("UPLOAD.ZIP")), false);
    expect(w, "remove in area", unlink(area.file("FILE_ID.DIZ").c_str()) == 0, false);
    expect(w, "write run scratch", can_write(runScratch + "/beside"), false);
    unlink((helperScratch + "/FILE_ID.DIZ").c_str());
    expect(w, "remove own scratch", rmdir(helperScratch.c_str()) == 0, true);
    // Once the run's process is gone, the last helper removes the run's.
    expect(w, "remove run scratch", rmdir(runScratch.c_str()) == 0, true);
  });
  EXPECT_EQ(wrong, "");
}

// The run's own process also removes its output, and nothing else it can
// write outside its scratch directory; alone or with helpers, it truncates
// no upload.
TEST_F(ConfinedRun, TheRunsOwnProcessRemovesItsOutputOnly) {
  for (bool batch : {false, true}) {
    SCOPED_TRACE(batch ? "batch" : "single file");
    std::string wrong = report_from_child([&](std::string& w) {
      confine_run(area_confinement({area.path()}), runScratch, area.path(), batch);
      if (batch) filter_batch_run();
      expect(w, "write run scratch", can_write(runScratch + "/x"), true);
      expect(w, "read outside", can_read(elsewhere.file("secret")), false);
      expect(w, "write outside", can_write(elsewhere.file("secret")), false);
      expect(w, "change the output's directory", can_write(area.file("NEW")), false);
      expect(w, "change an upload", can_write(area.file("UPLOAD.ZIP")), false);
      expect(w, "truncate an upload", can_truncate(area.file("UPLOAD.ZIP")), false);
      expect(w, "remove the output", unlink(area.file("FILE_ID.DIZ").c_str()) == 0, true);
      expect(w, "write beside scratch", can_write(tmp.file("beside")), false);
      unlink((runScratch + "/x").c_str());
      rmdir(helperScratch.c_str());
      expect(w, "remove own scratch", rmdir(runScratch.c_str()) == 0, true);
    });
    EXPECT_EQ(wrong, "");
    EXPECT_EQ(fixtures::read_file(area.file("UPLOAD.ZIP")), "upload");
    mkdir(runScratch.c_str(), 0700);
    mkdir(helperScratch.c_str(), 0700);
    std::ofstream(area.file("FILE_ID.DIZ")) << "old";
  }
}

// The user database is readable only where a kind read with unar is on:
// unar gives up when it cannot look up the user it runs as.
TEST(AreaConfinement, TheUserDatabaseOnlyForUnar) {
  auto readable = [](const describe::Settings& settings) {
    const std::vector<std::string>& paths = area_confinement({"area"}, {}, settings).readable;
    return std::find(paths.begin(), paths.end(), "/etc/passwd") != paths.end();
  };
  describe::Settings none, libarchive, unar;
  libarchive.turn_on(describe::KIND_7Z);
  libarchive.turn_on(describe::KIND_TAR);
  unar.turn_on(describe::KIND_ZOO);
  EXPECT_FALSE(readable(none));
  EXPECT_FALSE(readable(libarchive));
  EXPECT_TRUE(readable(unar));
}

}  // namespace

}  // namespace naro::run
