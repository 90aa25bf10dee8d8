// Hostile or unlucky file areas end to end: outputs linked elsewhere, a
// directory that cannot be read, names that would forge listing lines, files
// that fail when read, too few descriptors, and paths past the system's limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "e2e.h"
#include "fixtures.h"

namespace {

using e2e::Workspace;

const std::string TEXT_DIZ = "@BEGIN_FILE_ID.DIZ\r\nA\r\n@END_FILE_ID.DIZ\r\n";
const std::string ENTRY_A = "A.TXT P 951209\n \r\n A\r\n";
constexpr long long DATE_951209 = 818510400;

std::string no_tag_file() { return "Error: Could not open " + e2e::built_program() + ".TAG\n"; }

e2e::RunOptions in_area() {
  e2e::RunOptions options;
  options.cwd = "area";
  options.environment["TZ"] = "UTC";
  return options;
}

void date_all(const Workspace& work, const std::string& dir = "area") {
  for (const std::string& name : work.list(dir)) work.set_mtime(dir + "/" + name, DATE_951209);
}

// An output that has another name too, or is a link, is removed and made
// anew: what the other name holds stays. A real directory of that name
// cannot be replaced.
TEST(HostileFiles, OutputsAreNeverWrittenThroughALink) {
  enum class Link { HARD, SYMBOLIC, DIRECTORY };
  struct {
    const char* name;
    std::vector<std::string> arguments;
    const char* output;
    Link link;
    std::string victim;  // what the other name holds
    std::string expected;  // the output afterwards
  } cases[] = {
      {"listing, hard link", {"-B"}, "area/DIR.TXT", Link::HARD, "keep me", ENTRY_A},
      {"listing, hard link, empty", {"-B"}, "area/DIR.TXT", Link::HARD, "", ENTRY_A},
      {"description, hard link, empty", {"A.TXT"}, "area/FILE_ID.DIZ", Link::HARD, "", "\r\nA\r\n"},
      {"description in a destination, hard link, empty", {"A.TXT", "out"},
       "area/out/FILE_ID.DIZ", Link::HARD, "", "\r\nA\r\n"},
      {"description in a destination, symbolic link", {"A.TXT", "out"}, "area/out/FILE_ID.DIZ",
       Link::SYMBOLIC, "keep me", "\r\nA\r\n"},
      {"listing, directory", {"-B"}, "area/DIR.TXT", Link::DIRECTORY, "", ""},
      {"description in a destination, directory", {"A.TXT", "out"}, "area/out/FILE_ID.DIZ",
       Link::DIRECTORY, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace work;
    work.write("area/A.TXT", TEXT_DIZ);
    work.make_dir("area/out");
    date_all(work);
    work.write("victim", c.victim);
    if (c.link == Link::HARD) {
      ASSERT_EQ(::link(work.path("victim").c_str(), work.path(c.output).c_str()), 0);
    }
    if (c.link == Link::SYMBOLIC) {
      ASSERT_EQ(::symlink(work.path("victim").c_str(), work.path(c.output).c_str()), 0);
    }
    if (c.link == Link::DIRECTORY) work.make_dir(c.output);
    e2e::RunResult run = work.run(c.arguments, in_area());
    EXPECT_EQ(work.read("victim"), c.victim);
    if (c.link == Link::DIRECTORY) {
      EXPECT_EQ(run.status, 1);
      EXPECT_NE(run.err.find(c.arguments[0] == "-B" ? "Error: Could not create DIR.TXT\n"
                                                    : "Error: Could not create FILE_ID.DIZ \n"),
                std::string::npos)
          << run.err;
      continue;
    }
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(work.read(c.output), c.expected);
    struct stat st;
    ASSERT_EQ(::lstat(work.path(c.output).c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
  }
}

// A directory that cannot be read, or read with no descriptor to spare, is
// an error, and the listing is left as it was (or not made at all).
TEST(HostileFiles, UnreadableDirectoryLeavesTheListingAlone) {
  const std::string OLD = "OLD.ZIP P 951209\n An old listing\r\n";
  struct {
    const char* name;
    bool ordinaryUser;
    mode_t mode;  // of the area
    int openFileLimit;
    bool listingThere;
  } cases[] = {
      // The standard streams and the listing: none left for the directory.
      {"four descriptors", false, 0755, 4, true},
      {"four descriptors, no listing yet", false, 0755, 4, false},
      {"may enter and write but not read", true, 0333, 0, true},
      {"may enter and write but not read, no listing yet", true, 0333, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.openFileLimit > 0 && e2e::program_is_sanitized()) continue;
    if (c.ordinaryUser && !e2e::ordinary_user_available())
      GTEST_SKIP() << "no ordinary user to run as";
    Workspace work;
    work.write("area/A.TXT", TEXT_DIZ);
    if (c.listingThere) work.write("area/DIR.TXT", OLD);
    e2e::RunOptions options = in_area();
    options.ordinaryUser = c.ordinaryUser;
    options.openFileLimit = c.openFileLimit;
    options.oneCpu = true;
    ASSERT_EQ(::chmod(work.path("area").c_str(), c.mode), 0);
    e2e::RunResult run = work.run({"-B"}, options);
    ::chmod(work.path("area").c_str(), 0755);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, no_tag_file() + "\nProcessing current working directory\n"
                                       "Error: Could not read the current directory.\n");
    EXPECT_EQ(work.read("area/DIR.TXT"), c.listingThere ? OLD : "<missing>");
  }
}

// A name holding a control byte is left out and not counted: a line break
// in it would forge an entry of the listing.
TEST(HostileFiles, NamesWithControlBytesAreLeftOut) {
  Workspace work;
  work.write("area/B.TXT", TEXT_DIZ);
  for (const char* name : {"A.TXT\n Injected description line\r\nFAKE.ZIP P 960101", "C\rD.TXT",
                           "E\x01.TXT", "F\x1b[2J.TXT", "G\x1f.TXT", "H\x7f.TXT", "I\t.TXT"})
    work.write(std::string("area/") + name, TEXT_DIZ);
  // Bytes past 0x7F are names like any other.
  work.write("area/J\xe9.TXT", TEXT_DIZ);
  date_all(work);
  e2e::RunResult run = work.run({"-B"}, in_area());
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Files to process: 2\n" + std::string(3, '\r'));
  EXPECT_EQ(work.read("area/DIR.TXT"), "B.TXT P 951209\n \r\n A\r\nJ\xe9.TXT P 951209\n \r\n A\r\n");
}

// A read that fails after the file was opened is no end of the file: the
// run ends as for a file that cannot be opened, in both modes, whoever read
// it.
TEST(HostileFiles, ReadErrorEndsTheRun) {
  // Reading the first bytes of a process's own memory fails with EIO.
  const std::string MEM = "/proc/self/mem";
  {
    Workspace work;
    e2e::RunResult run = work.run({MEM});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "\nProcessing: " + MEM + " Error: Could not read file " + MEM + ".\n");
  }
  for (bool oneCpu : {true, false}) {
    SCOPED_TRACE(oneCpu ? "by the run itself" : "by helpers");
    Workspace work;
    work.write("area/A.TXT", TEXT_DIZ);
    work.write("area/C.TXT", TEXT_DIZ);
    date_all(work);
    ASSERT_EQ(::symlink(MEM.c_str(), work.path("area/B.TXT").c_str()), 0);
    e2e::RunOptions options = in_area();
    options.oneCpu = oneCpu;
    e2e::RunResult run = work.run({"-B"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Error: Could not read file B.TXT.\n"), std::string::npos) << run.err;
    // The header line carries the date of the memory file itself: today's.
    const std::string listing = work.read("area/DIR.TXT");
    EXPECT_EQ(listing.substr(0, ENTRY_A.size() + 9), ENTRY_A + "B.TXT P 1");
    EXPECT_EQ(listing.size(), ENTRY_A.size() + 16) << listing;
  }
}

// Too few descriptors to open the file: one more try, then the system's
// reason, never "could not open".
TEST(HostileFiles, OutOfDescriptorsIsSaidSo) {
  if (e2e::program_is_sanitized()) GTEST_SKIP() << "the sanitizers need descriptors of their own";
  Workspace work;
  work.write("A.TXT", TEXT_DIZ);
  e2e::RunOptions options;
  // The standard streams and FILE_ID.DIZ.
  options.openFileLimit = 4;
  e2e::RunResult run = work.run({"A.TXT"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "\nProcessing: A.TXT Error: Out of resources (Too many open files).\n");
}

// A current directory or a destination deeper than the system's path limit
// works as a short one does.
TEST(HostileFiles, PathsPastTheLimit) {
  Workspace work;
  work.make_dir("area");
  const std::string deep = fixtures::make_deep_dir(work.path("area"), 25);
  ASSERT_GT(deep.size(), static_cast<size_t>(PATH_MAX));
  const std::string relative = deep.substr(work.path("").size() + 1);
  fixtures::write_deep(deep + "/A.TXT", TEXT_DIZ);
  fixtures::make_zip(work.path("B.ZIP"), {{"FILE_ID.DIZ", "zip\r\n"}});
  fixtures::write_deep(deep + "/B.ZIP", fixtures::read_file(work.path("B.ZIP")));
  e2e::RunOptions options;
  options.environment["TZ"] = "UTC";
  options.cwd = relative;
  // In a deep current directory.
  e2e::RunResult run = work.run({"-B"}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string listing = fixtures::read_deep(deep + "/DIR.TXT");
  EXPECT_NE(listing.find(" \r\n A\r\nB.ZIP P "), std::string::npos) << listing;
  EXPECT_NE(listing.find(" zip\r\n"), std::string::npos) << listing;
  run = work.run({"A.TXT"}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(fixtures::read_deep(deep + "/FILE_ID.DIZ"), "\r\nA\r\n");
  // Into a deep destination, given relative and absolute; a description left
  // there before is replaced.
  for (const std::string& destination : {relative, deep + "/"}) {
    SCOPED_TRACE(destination.size());
    work.write("C.TXT", "@BEGIN_FILE_ID.DIZ\r\nC\r\n@END_FILE_ID.DIZ\r\n");
    run = work.run({"C.TXT", destination});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fixtures::read_deep(deep + "/FILE_ID.DIZ"), "\r\nC\r\n");
    // No description: the output is removed again.
    work.write("C.TXT", "no markers");
    run = work.run({"C.TXT", destination});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(fixtures::read_deep(deep + "/FILE_ID.DIZ"), "<missing>");
  }
  // The input itself far down, named by a long path, and the output refused
  // when it is the input.
  run = work.run({relative + "/A.TXT"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(work.read("FILE_ID.DIZ"), "\r\nA\r\n");
  fixtures::write_deep(deep + "/FILE_ID.DIZ", "mine");
  run = work.run({relative + "/FILE_ID.DIZ", relative});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(fixtures::read_deep(deep + "/FILE_ID.DIZ"), "mine");
}

// A link in the area that is flipped between a file and `/` while the run
// reads the directory never has an archiver read beyond the area: the link is
// resolved once, when the directory is read, and no rule ever grants a
// directory. The archiver here tries to copy a secret from outside the area
// into its description.
TEST(HostileFiles, ALinkRetargetedWhileTheDirectoryIsReadGrantsNothingMore) {
  if (syscall(SYS_landlock_create_ruleset, nullptr, 0, 1U) <= 0)
    GTEST_SKIP() << "the kernel has no Landlock";
  Workspace work;
  work.write("secret.txt", "the sysop's secret\n");
  work.write("public.txt", "a file outside the area\n");
  work.write("area/B.UC2", "UC2\x1a");
  e2e::tool(work, "uc",
            "cat \"$SECRET\" > FILE_ID.DIZ 2>/dev/null || printf 'denied\\r\\n' > FILE_ID.DIZ\n");
  const std::string link = work.path("area/L.TXT"), flip = work.path("area/.flip");
  const std::string targets[] = {work.path("public.txt"), "/"};
  std::atomic<bool> stop{false};
  std::thread flipper([&] {
    for (unsigned i = 0; !stop; ++i) {
      ::symlink(targets[i % 2].c_str(), flip.c_str());
      ::rename(flip.c_str(), link.c_str());
    }
  });
  e2e::RunOptions options = e2e::in_area(work);
  options.environment["SECRET"] = work.path("secret.txt");
  for (int i = 0; i < 40; ++i) {
    options.oneCpu = i % 2 == 1;
    e2e::RunResult run = work.run({"-B"}, options);
    const std::string listing = work.read("area/DIR.TXT");
    EXPECT_EQ(listing.find("secret"), std::string::npos) << "run " << i << ":\n" << listing;
    EXPECT_NE(listing.find("B.UC2 P "), std::string::npos) << "run " << i << ":\n" << listing;
    EXPECT_NE(listing.find(" denied\r\n"), std::string::npos) << "run " << i << ":\n" << listing;
    if (HasFailure()) break;
  }
  stop = true;
  flipper.join();
}

}  // namespace
