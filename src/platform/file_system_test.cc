#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "fixtures.h"

namespace {

TEST(DosDate, FromLocalTimeWithClamps) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  struct {
    long long seconds;
    uint16_t word;
  } cases[] = {
      {818510400, (15 << 9) | (12 << 5) | 9},      // 1995-12-09
      {946771200, (20 << 9) | (1 << 5) | 2},       // 2000-01-02 00:00
      {315532800, (0 << 9) | (1 << 5) | 1},        // 1980-01-01
      {0, (0 << 9) | (1 << 5) | 1},                // 1970 clamps up
      {4354819199LL, (127 << 9) | (12 << 5) | 31}, // 2107-12-31 23:59:59
      {4354819200LL, (127 << 9) | (12 << 5) | 31}, // 2108 clamps down
  };
  for (const auto& c : cases) EXPECT_EQ(platform::dos_date_from_time(c.seconds), c.word) << c.seconds;
}

const std::vector<std::string> NOT_LISTED = {"DIR.TXT", "FILE_ID.DIZ"};

void make_area(const fixtures::TempDir& dir) {
  for (const char* name : {"b", "a", "c1", "C", "-x", ".hidden", "DIR.TXT", "FILE_ID.DIZ"})
    fixtures::write_file(dir.file(name), name);
  ::mkdir(dir.file("d").c_str(), 0755);
  ASSERT_EQ(::symlink("a", dir.file("l").c_str()), 0);
  ASSERT_EQ(::symlink("gone", dir.file("z").c_str()), 0);
  ASSERT_EQ(::symlink("d", dir.file("e").c_str()), 0);
}

std::vector<std::string> names_of(platform::DirectoryScan& scan,
                                  void (*between)(size_t given) = nullptr) {
  std::vector<std::string> names;
  platform::DirectoryEntry entry;
  while (scan.next(entry)) {
    names.push_back(entry.name);
    if (between != nullptr) between(names.size());
  }
  return names;
}

// Any batch size gives the same entries in byte order: regular files and
// links to them, without hidden names, directories, dangling links and the
// names left out.
TEST(DirectoryScan, EntriesInNameOrderWhateverTheBatchSize) {
  fixtures::TempDir dir;
  make_area(dir);
  fixtures::ScopedCwd cwd(dir.path());
  const std::vector<std::string> expected = {"-x", "C", "a", "b", "c1", "l"};
  for (size_t batch : {1, 2, 3, 5, 6, 7, 4096}) {
    platform::DirectoryScan scan(NOT_LISTED, batch);
    EXPECT_EQ(scan.counted(), 6) << batch;
    EXPECT_EQ(names_of(scan), expected) << batch;
  }
}

TEST(DirectoryScan, DateOfEachEntry) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  fixtures::TempDir dir;
  fixtures::write_file(dir.file("A"), "a");
  const timespec times[2] = {{818510400, 0}, {818510400, 0}};  // 1995-12-09
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("A").c_str(), times, 0), 0);
  fixtures::ScopedCwd cwd(dir.path());
  platform::DirectoryScan scan(NOT_LISTED);
  platform::DirectoryEntry entry;
  ASSERT_TRUE(scan.next(entry));
  EXPECT_EQ(entry.dosDate, (15 << 9) | (12 << 5) | 9);
  EXPECT_FALSE(scan.next(entry));
}

// Files that come and go while the scan is under way: a name that comes after
// the batch being given is given, a file gone before its turn is not, and a
// name before the current one never is.
TEST(DirectoryScan, FilesThatComeAndGoDuringTheScan) {
  fixtures::TempDir dir;
  make_area(dir);
  fixtures::ScopedCwd cwd(dir.path());
  platform::DirectoryScan scan(NOT_LISTED, 2);
  std::vector<std::string> names = names_of(scan, [](size_t given) {
    if (given != 1) return;
    ::unlink("C");  // in the batch being given
    ::unlink("b");  // in a later batch
    fixtures::write_file("m", "m");
    fixtures::write_file("B", "B");
  });
  EXPECT_EQ(names, (std::vector<std::string>{"-x", "a", "c1", "l", "m"}));
  EXPECT_EQ(scan.counted(), 6);
}

}  // namespace
