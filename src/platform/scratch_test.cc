// What an archiver may leave in its scratch directory, and that it all goes:
// trees deeper than a path can name, wide ones, directories it took our
// permissions from, and links that lead out (which are removed, never
// followed). One that will not empty is given up for a fresh one.
#include "platform/scratch.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "fixtures.h"

namespace {

using naro::platform::ScratchArea;
using fixtures::TempDir;

// A chain of `depth` directories named "d" below `top`, each also holding a
// file; returns nothing, fails the test when the chain cannot be made.
void make_chain(const std::string& top, int depth) {
  int fd = open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(mkdirat(fd, "d", 0755), 0) << i;
    int file = openat(fd, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    close(file);
    int next = openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  close(fd);
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  return names;
}

TEST(RemoveTree, RemovesWhatAProgramCanLeave) {
  TempDir dir;
  const std::string outside = dir.file("outside");
  mkdir(outside.c_str(), 0755);
  fixtures::write_file(outside + "/keep", "keep me");
  struct Case {
    const char* what;
    std::function<void(const std::string& top)> make;
  } cases[] = {
      {"a file", [](const std::string& top) { fixtures::write_file(top + "/f", "x"); }},
      {"a chain deeper than a path can name", [](const std::string& top) { make_chain(top, 3000); }},
      {"many directories side by side, none empty",
       [](const std::string& top) {
         for (int i = 0; i < 2000; ++i) {
           const std::string sub = top + "/s" + std::to_string(i);
           mkdir(sub.c_str(), 0755);
           fixtures::write_file(sub + "/f", "x");
         }
       }},
      {"directories we may not read, write or enter",
       [](const std::string& top) {
         for (mode_t mode : {0000, 0100, 0300, 0500}) {
           const std::string sub = top + "/m" + std::to_string(mode);
           mkdir(sub.c_str(), 0755);
           mkdir((sub + "/inner").c_str(), 0755);
           fixtures::write_file(sub + "/inner/f", "x");
           chmod((sub + "/inner").c_str(), mode);
           chmod(sub.c_str(), mode);
         }
       }},
      {"links that lead out",
       [&outside](const std::string& top) {
         symlink(outside.c_str(), (top + "/dir-link").c_str());
         symlink((outside + "/keep").c_str(), (top + "/file-link").c_str());
         mkdir((top + "/sub").c_str(), 0755);
         symlink(outside.c_str(), (top + "/sub/dir-link").c_str());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string top = dir.file("top");
    ASSERT_EQ(mkdir(top.c_str(), 0755), 0);
    c.make(top);
    EXPECT_TRUE(naro::platform::remove_tree_at(AT_FDCWD, top.c_str()));
    EXPECT_FALSE(fixtures::exists(top));
    EXPECT_EQ(fixtures::read_file(outside + "/keep"), "keep me");
  }
}

TEST(ScratchArea, EmptiesADeepTreeAfterEveryArchiveAndLeavesNothing) {
  TempDir tmp;
  fixtures::ScopedEnv tmpdir("TMPDIR", tmp.path());
  {
    ScratchArea run;
    ScratchArea scratch(run);
    const std::string first = scratch.path();
    EXPECT_EQ(first.rfind(run.path() + "/naro-", 0), 0u) << first;
    make_chain(first, 3000);
    scratch.empty();
    EXPECT_EQ(scratch.path(), first);
    EXPECT_EQ(entries(first), std::vector<std::string>{});
    make_chain(first, 3000);
  }
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
}

// A mount point cannot be removed: the directory that holds one is given up,
// and the next program runs in a fresh one beside it, in the same parent.
TEST(ScratchArea, OneThatWillNotEmptyIsGivenUpForAFreshOne) {
  TempDir tmp;
  fixtures::ScopedEnv tmpdir("TMPDIR", tmp.path());
  ScratchArea run;
  ScratchArea scratch(run);
  const std::string first = scratch.path();
  const std::string mounted = first + "/mounted";
  mkdir(mounted.c_str(), 0755);
  if (mount("none", mounted.c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a tmpfs here: " << strerror(errno);
  fixtures::write_file(first + "/FILE_ID.DIZ", "old");
  scratch.empty();
  const std::string fresh = scratch.path();
  EXPECT_NE(fresh, first);
  EXPECT_EQ(fresh.rfind(run.path() + "/naro-", 0), 0u) << fresh;
  EXPECT_EQ(entries(fresh), std::vector<std::string>{});
  // Of the one given up, what could go went.
  EXPECT_EQ(entries(first), std::vector<std::string>{"mounted"});
  umount(mounted.c_str());
  run.release();
  EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
}

}  // namespace
