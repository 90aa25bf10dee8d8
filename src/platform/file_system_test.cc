#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "fixtures.h"
#include "platform/local_time.h"
#include "platform/slow_work.h"

namespace naro::platform {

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

std::vector<std::string> names_of(const platform::DirectoryListing& listing) {
  std::vector<std::string> names;
  for (size_t i = 0; i < listing.size(); ++i) names.push_back(listing.name(i));
  return names;
}

// Regular files and links to them, in byte order, without hidden names,
// directories, dangling links and the names left out.
TEST(DirectoryListing, RegularFilesInNameOrder) {
  fixtures::TempDir dir;
  make_area(dir);
  fixtures::ScopedCwd cwd(dir.path());
  platform::DirectoryListing listing(NOT_LISTED);
  EXPECT_EQ(names_of(listing), (std::vector<std::string>{"-x", "C", "a", "b", "c1", "l"}));
}

// Each regular file a link leads to is held, once, from when the directory
// is read: a link to a directory, a dangling one and a second link to the
// same file add nothing. Links to more files than the descriptors the
// process starts with are listed too: it takes what it is allowed. In a
// child of its own, whose limit starts low.
TEST(DirectoryListing, HoldsWhatEachLinkLedTo) {
  fixtures::TempDir dir, outside;
  make_area(dir);
  ASSERT_EQ(::symlink("a", dir.file("l2").c_str()), 0);
  constexpr int MANY = 300;
  for (int i = 0; i < MANY; ++i) {
    const std::string number = std::to_string(i);
    const std::string target = outside.file(number);
    fixtures::write_file(target, "x");
    ASSERT_EQ(::symlink(target.c_str(), dir.file(std::string("m").append(number)).c_str()), 0);
  }
  fixtures::ScopedCwd cwd(dir.path());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    struct rlimit limit;
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_max < 1024) ::_exit(99);
    limit.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(100);
    const platform::DirectoryListing listing(NOT_LISTED);
    int failures = 0;
    if (!listing.read() || listing.size() != 7 + MANY) failures |= 1;
    // "l" and "l2" lead to one file, and each "m" to one of its own.
    if (listing.link_targets().size() != 1 + MANY) failures |= 2;
    struct stat st;
    for (int fd : listing.link_targets())
      if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) failures |= 4;
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 99) GTEST_SKIP() << "too few descriptors allowed here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Names a listing would print as more than one line, or as control
// sequences, are left out; bytes past 0x7F are names like any other.
TEST(DirectoryListing, LeavesOutNamesWithControlBytes) {
  fixtures::TempDir dir;
  for (const char* name : {"A\nB", "C\r", "\x01D", "E\x1f", "F\x7f", "G\tH", "I\xe9", "J~"})
    fixtures::write_file(dir.file(name), name);
  fixtures::ScopedCwd cwd(dir.path());
  platform::DirectoryListing listing(NOT_LISTED);
  EXPECT_TRUE(listing.read());
  EXPECT_EQ(names_of(listing), (std::vector<std::string>{"I\xe9", "J~"}));
}

// With no descriptor left, even after one more try: the directory is not
// read, a file is not opened nor created, and the reason is kept. In a child
// of its own, whose limit is the lowest free descriptor.
TEST(OutOfDescriptors, IsNeverTakenForNotThere) {
  fixtures::TempDir dir;
  fixtures::write_file(dir.file("file"), "data");
  fixtures::ScopedCwd cwd(dir.path());
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int lowest = ::dup(0);
    ::close(lowest);
    struct rlimit limit = {static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(100);
    int failures = 0;
    if (platform::DirectoryListing(NOT_LISTED).read()) failures |= 1;
    platform::InputFile::Opened listed = platform::InputFile::open_listed("file");
    if (listed.status != platform::InputFile::Status::OUT_OF_RESOURCES || listed.error != EMFILE ||
        !listed.modifiedKnown)
      failures |= 2;
    if (platform::InputFile::open_regular(dir.file("file")).status !=
        platform::InputFile::Status::OUT_OF_RESOURCES)
      failures |= 4;
    if (platform::OutputFile::create("out").status !=
        platform::OutputFile::Status::OUT_OF_RESOURCES)
      failures |= 8;
    ::_exit(failures);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1 listing, 2 listed file, 4 named file, 8 output";
}

int readsMade = 0;
void count_read(bool) { ++readsMade; }

// What the kind test, the tail scan and the sequential read ask of a file,
// against the bytes it holds and the reads made: the head block serves what
// it holds, only the rest is read, and nothing is read past the end.
TEST(InputFile, ReadsEachByteOnceAndNothingPastTheEnd) {
  fixtures::TempDir dir;
  struct {
    size_t size;
    int headAndTail;  // reads for the first 512 bytes, then the last 27000
    int sequential;   // reads for the whole file in order, after the head
  } cases[] = {
      {0, 1, 0},                                   // the empty head read says where it ends
      {3000, 1, 0},                                // held whole
      {InputFile::HEAD_BLOCK, 1, 0},               // held whole, and its end known
      {10000, 2, 1},                               // the rest of the window; the rest in order
      {100000, 2, 2},                              // the tail alone; two buffers after the head
  };
  platform::on_slow_work(count_read);
  for (const auto& c : cases) {
    std::string bytes(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) bytes[i] = static_cast<char>(i * 7 + i / 251);
    fixtures::write_file(dir.file("file"), bytes);
    InputFile::Opened opened = InputFile::open_regular(dir.file("file"));
    ASSERT_EQ(opened.status, InputFile::Status::OPENED);
    InputFile& file = *opened.file;
    readsMade = 0;
    char probe[512];
    EXPECT_EQ(file.read_at(probe, sizeof probe, 0), std::min<size_t>(512, c.size));
    std::string window(27000, '\0');
    const size_t from = c.size > window.size() ? c.size - window.size() : 0;
    window.resize(file.read_at(window.data(), window.size(), static_cast<long long>(from)));
    EXPECT_EQ(window, bytes.substr(from)) << c.size;
    EXPECT_EQ(file.read_at(probe, sizeof probe, static_cast<long long>(c.size)), 0u);
    EXPECT_EQ(readsMade, c.headAndTail) << c.size;
    readsMade = 0;
    std::string read;
    for (std::string_view block; !(block = file.next_block()).empty();) read += block;
    EXPECT_EQ(read, bytes) << c.size;
    EXPECT_EQ(readsMade, c.sequential) << c.size;
    EXPECT_FALSE(file.read_failed());
  }
  platform::on_slow_work(nullptr);
}

// Only regular files are opened, and nothing that is not one can block: a
// FIFO, a directory, a device and a file that is gone are left out, a file
// that cannot be read is unreadable.
TEST(InputFile, OpensOnlyRegularFiles) {
  fixtures::TempDir dir;
  fixtures::write_file(dir.file("file"), "0123456789");
  ::mkfifo(dir.file("fifo").c_str(), 0600);
  ::mkdir(dir.file("dir").c_str(), 0755);
  ASSERT_EQ(::symlink("file", dir.file("link").c_str()), 0);
  using Status = platform::InputFile::Status;
  struct {
    std::string path;
    Status status;
  } cases[] = {
      {dir.file("file"), Status::OPENED},       {dir.file("link"), Status::OPENED},
      {dir.file("fifo"), Status::NOT_REGULAR},  {dir.file("dir"), Status::NOT_REGULAR},
      {"/dev/null", Status::NOT_REGULAR},       {dir.file("gone"), Status::NOT_REGULAR},
      {dir.file("file/x"), Status::NOT_REGULAR},
  };
  for (const auto& c : cases) {
    platform::InputFile::Opened opened = platform::InputFile::open_regular(c.path);
    EXPECT_EQ(opened.status, c.status) << c.path;
    EXPECT_EQ(opened.file != nullptr, c.status == Status::OPENED) << c.path;
  }
  platform::InputFile::Opened opened = platform::InputFile::open_regular(dir.file("file"));
  char bytes[4];
  EXPECT_EQ(opened.file->read_at(bytes, 4, 8), 2u);
  EXPECT_EQ(std::string(bytes, 2), "89");
  EXPECT_EQ(opened.file->size(), 10);
  // The sequential read starts at the start whatever was read at an offset.
  EXPECT_EQ(opened.file->next_block(), "0123456789");
  EXPECT_EQ(opened.file->next_block(), "");
  if (::geteuid() != 0) {
    ::chmod(dir.file("file").c_str(), 0);
    EXPECT_EQ(platform::InputFile::open_regular(dir.file("file")).status, Status::UNREADABLE);
  }
}

// The output replaces a link of its name rather than writing through it, and
// a locked listing is left as it is.
TEST(OutputFile, ReplacesLinksAndHonoursTheLock) {
  fixtures::TempDir dir;
  fixtures::write_file(dir.file("target"), "keep me");
  ASSERT_EQ(::symlink("target", dir.file("out").c_str()), 0);
  auto created = platform::OutputFile::open_locked(dir.file("out"));
  ASSERT_EQ(created.status, platform::OutputFile::Status::CREATED);
  ASSERT_TRUE(created.file->empty());
  created.file->write("new");
  EXPECT_TRUE(created.file->flush());
  EXPECT_EQ(fixtures::read_file(dir.file("target")), "keep me");
  EXPECT_EQ(fixtures::read_file(dir.file("out")), "new");
  // A second open with the lock held elsewhere: locked, untouched.
  auto second = platform::OutputFile::open_locked(dir.file("out"));
  EXPECT_EQ(second.status, platform::OutputFile::Status::LOCKED);
  EXPECT_EQ(fixtures::read_file(dir.file("out")), "new");
  EXPECT_TRUE(created.file->close());
  // Opened with the lock, the file keeps what it holds until it is emptied.
  auto third = platform::OutputFile::open_locked(dir.file("out"));
  ASSERT_EQ(third.status, platform::OutputFile::Status::CREATED);
  EXPECT_EQ(fixtures::read_file(dir.file("out")), "new");
  EXPECT_TRUE(third.file->empty());
  EXPECT_EQ(fixtures::read_file(dir.file("out")), "");
  // Emptied again after a write: what was buffered goes too, and what comes
  // next starts at the start.
  third.file->write("dropped");
  EXPECT_TRUE(third.file->flush());
  third.file->write("buffered");
  EXPECT_TRUE(third.file->empty());
  third.file->write("kept");
  EXPECT_TRUE(third.file->close());
  EXPECT_EQ(fixtures::read_file(dir.file("out")), "kept");
  ::mkdir(dir.file("directory").c_str(), 0755);
  EXPECT_EQ(platform::OutputFile::create(dir.file("directory")).status,
            platform::OutputFile::Status::CANNOT_CREATE);
  EXPECT_EQ(platform::OutputFile::open_locked(dir.file("directory")).status,
            platform::OutputFile::Status::CANNOT_CREATE);
}

// A run that cannot begin removes the listing only when it made it.
TEST(OutputFile, DiscardRemovesOnlyWhatItMade) {
  fixtures::TempDir dir;
  fixtures::write_file(dir.file("old"), "old listing");
  auto kept = platform::OutputFile::open_locked(dir.file("old"));
  ASSERT_TRUE(kept.file);
  kept.file->discard();
  EXPECT_EQ(fixtures::read_file(dir.file("old")), "old listing");
  auto made = platform::OutputFile::open_locked(dir.file("new"));
  ASSERT_TRUE(made.file);
  made.file->discard();
  EXPECT_NE(::access(dir.file("new").c_str(), F_OK), 0);
}

// Files reached through a path far past the system's limit, made of
// components that each fit: created, looked at, opened, removed; a component
// too long for any file system is refused.
TEST(LongPaths, WorkAsShortOnesDo) {
  fixtures::TempDir dir;
  const std::string deep = fixtures::make_deep_dir(dir.path(), 25);
  ASSERT_GT(deep.size(), static_cast<size_t>(PATH_MAX));
  // Doubled slashes and a dot on the way change nothing.
  const std::string base = dir.path() + "//" + deep.substr(dir.path().size() + 1);
  for (const std::string& file : {deep + "/FILE_ID.DIZ", base + "/./FILE_ID.DIZ"}) {
    SCOPED_TRACE(file.size());
    auto created = platform::OutputFile::create(file);
    ASSERT_EQ(created.status, platform::OutputFile::Status::CREATED);
    created.file->write("deep");
    ASSERT_TRUE(created.file->close());
    EXPECT_EQ(fixtures::read_deep(deep + "/FILE_ID.DIZ"), "deep");
    platform::InputFile::Opened opened = platform::InputFile::open_regular(file);
    ASSERT_EQ(opened.status, platform::InputFile::Status::OPENED);
    char bytes[8];
    EXPECT_EQ(std::string(bytes, opened.file->read_at(bytes, sizeof bytes, 0)), "deep");
    EXPECT_TRUE(platform::same_file(file, deep + "/FILE_ID.DIZ"));
    EXPECT_TRUE(platform::remove_file(file));
    EXPECT_EQ(platform::InputFile::open_regular(file).status,
              platform::InputFile::Status::NOT_REGULAR);
  }
  EXPECT_EQ(platform::OutputFile::create(deep + "/" + std::string(300, 'x') + "/FILE_ID.DIZ").status,
            platform::OutputFile::Status::CANNOT_CREATE);
}

}  // namespace

}  // namespace naro::platform
