// Faults and hostile input end to end: nothing lost, nothing hung, nothing
// written through a link, no output taken for an input, and interrupts that
// leave everything in order.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fcntl.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixtures.h"
#include "outside_hand.h"

namespace {

using e2e::Workspace;

const std::string DIZ = "Line one\r\nLine two\r\n";
const std::string TEXT_DIZ = "@BEGIN_FILE_ID.DIZ\r\nA\r\n@END_FILE_ID.DIZ\r\n";
const std::string NONE = " File has no FILE_ID.DIZ..\n";
constexpr long long DATE_951209 = 818510400;

using e2e::in_area;
using e2e::tool;

void date_all(const Workspace& work, const std::string& dir = "area") {
  for (const std::string& name : work.list(dir)) work.set_mtime(dir + "/" + name, DATE_951209);
}

// What the runs left in $TMPDIR.
std::vector<std::string> scratch_left(const Workspace& work) {
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(work.temp_dir()))
    left.push_back(entry.path().filename().string());
  return left;
}

std::string zip_bomb(const std::string& path, size_t size) {
  return fixtures::make_zip(path, {{"FILE_ID.DIZ", std::string(size, '\0')}});
}

// A description that expands far past 1 MiB is no description: decoding stops
// at the cap, so it takes no time, and nothing near its size is written.
TEST(Faults, BombsAreNoDescription) {
  Workspace work;
  work.make_dir("area");
  const size_t size = 64u << 20;
  zip_bomb(work.path("area/A.ZIP"), size);
  fixtures::make_dos_arj(work.path("area/B.ARJ"), {{"FILE_ID.DIZ", std::string(size, '\0')}});
  fixtures::make_lha(work.path("area/C.LZH"), {{"FILE_ID.DIZ", std::string(2u << 20, 'x')}});
  date_all(work);
  for (bool oneCpu : {false, true}) {
    e2e::RunOptions options = in_area(work);
    options.oneCpu = oneCpu;
    const auto start = std::chrono::steady_clock::now();
    e2e::RunResult run = work.run({"-B"}, options);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(work.read("area/DIR.TXT"),
              "A.ZIP P 951209\n" + NONE + "B.ARJ P 951209\n" + NONE + "C.LZH P 951209\n" + NONE);
    EXPECT_LT(seconds, 10.0);  // a sanitizer build; decoding all of it took minutes
    EXPECT_TRUE(scratch_left(work).empty());
  }
  for (const char* name : {"A.ZIP", "B.ARJ", "C.LZH"}) {
    e2e::RunResult run = work.run({name}, in_area(work));
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_FALSE(work.exists("area/FILE_ID.DIZ")) << name;
  }
}

// One byte of a stored member changed after packing: its CRC fails, and it
// is no description.
TEST(Faults, DamagedMemberIsNoDescription) {
  Workspace work;
  work.make_dir("area");
  std::string zip = fixtures::read_file(fixtures::make_zip(
      work.path("area/A.ZIP"), {{"FILE_ID.DIZ", "good data\r\n", fixtures::ZipMethod::STORED}}));
  zip[zip.find("good")] = 'G';
  work.write("area/A.ZIP", zip);
  date_all(work);
  e2e::RunResult run = work.run({"-B"}, in_area(work));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(work.read("area/DIR.TXT"), "A.ZIP P 951209\n" + NONE);
  run = work.run({"A.ZIP"}, in_area(work));
  EXPECT_FALSE(work.exists("area/FILE_ID.DIZ"));
}

// Of several top-level descriptions the last is the one, in every format.
TEST(Faults, LastOfSeveralDescriptions) {
  Workspace work;
  work.make_dir("area");
  fixtures::make_zip(work.path("area/A.ZIP"), {{"FILE_ID.DIZ", "first\r\n"}, {"file_id.diz", "last\r\n"}});
  fixtures::make_lha(work.path("area/B.LZH"), {{"FILE_ID.DIZ", "first\r\n"}, {"FILE_ID.DIZ", "last\r\n"}});
  fixtures::make_dos_arj(work.path("area/C.ARJ"), {{"FILE_ID.DIZ", "first\r\n"}, {"SUB/FILE_ID.DIZ", "x"}});
  fixtures::make_lha(work.path("area/D.LZH"), {{"FILE_ID.DIZ", "top\r\n"}, {"..\\FILE_ID.DIZ", "up\r\n"},
                                               {"SUB/../FILE_ID.DIZ", "sneaky\r\n"}});
  date_all(work);
  e2e::RunResult run = work.run({"-B"}, in_area(work));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(work.read("area/DIR.TXT"), "A.ZIP P 951209\n last\r\n"
                                       "B.LZH P 951209\n last\r\n"
                                       "C.ARJ P 951209\n first\r\n"
                                       "D.LZH P 951209\n top\r\n");
}

// A file removed, or turned into a FIFO, after the directory was read is left
// out when its turn comes; it still counts as done, and nothing hangs.
TEST(Faults, FilesThatGoAwayDuringTheRunAreLeftOut) {
  for (const char* change : {"rm", "mkfifo", "mkdir"}) {
    SCOPED_TRACE(change);
    Workspace work;
    work.write("area/A.TXT", TEXT_DIZ);
    work.write("area/B.UC2", "UC2\x1a archive");
    work.write("area/C.TXT", TEXT_DIZ);
    work.write("area/D.TXT", TEXT_DIZ);
    date_all(work);
    tool(work, "uc", e2e::ASK_OUTSIDE_HAND);
    const std::string c = work.path("area/C.TXT");
    e2e::OutsideHand hand(work.temp_dir(), [&](int, const std::string&) {
      ::unlink(c.c_str());
      if (std::string(change) == "mkfifo") ::mkfifo(c.c_str(), 0644);
      if (std::string(change) == "mkdir") ::mkdir(c.c_str(), 0755);
    });
    e2e::RunOptions options = in_area(work);
    // At their turn: with helpers C.TXT may have been read before uc ran.
    options.oneCpu = true;
    e2e::RunResult run = work.run({"-B"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "Files to process: 4\n" + std::string(5, '\r'));
    EXPECT_EQ(work.read("area/DIR.TXT"), "A.TXT P 951209\n \r\n A\r\n"
                                         "B.UC2 P 951209\n" + NONE +
                                         "D.TXT P 951209\n \r\n A\r\n");
  }
}

// A file that is there but cannot be read still ends the run at its turn.
// Its header line carries its own date, by helpers or not.
TEST(Faults, UnreadableFileEndsTheRunAtItsTurn) {
  if (!e2e::ordinary_user_available()) GTEST_SKIP() << "no ordinary user to run as";
  for (bool oneCpu : {true, false}) {
    SCOPED_TRACE(oneCpu);
    Workspace work;
    work.write("area/A.TXT", TEXT_DIZ);
    work.write("area/B.TXT", TEXT_DIZ);
    work.write("area/C.TXT", TEXT_DIZ);
    date_all(work);
    ::chmod(work.path("area/B.TXT").c_str(), 0);
    e2e::RunOptions options = in_area(work);
    options.ordinaryUser = true;
    options.oneCpu = oneCpu;
    e2e::RunResult run = work.run({"-B"}, options);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Error: Could not open file B.TXT.\n"), std::string::npos);
    EXPECT_EQ(work.read("area/DIR.TXT"), "A.TXT P 951209\n \r\n A\r\nB.TXT P 951209\n");
  }
}

// A second batch run in the same directory does not touch the listing.
TEST(Faults, ASecondRunIsRefused) {
  Workspace work;
  work.write("area/A.TXT", TEXT_DIZ);
  work.write("area/DIR.TXT", "being written by the first run\n");
  int fd = ::open(work.path("area/DIR.TXT").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  e2e::RunResult run = work.run({"-B"}, in_area(work));
  ::close(fd);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: Could not open " + e2e::built_program() +
                         ".TAG\nError: DIR.TXT is locked by another run\n");
  EXPECT_EQ(work.read("area/DIR.TXT"), "being written by the first run\n");
}

// The listing is never written through a link of its name, whatever the link
// points at; a real directory of that name cannot be replaced.
TEST(Faults, ListingIsNeverWrittenThroughALink) {
  for (const char* target : {"../precious", "../nowhere", "../somedir"}) {
    SCOPED_TRACE(target);
    Workspace work;
    work.write("precious", "keep me");
    work.make_dir("somedir");
    work.write("area/A.TXT", TEXT_DIZ);
    date_all(work);
    ASSERT_EQ(::symlink(target, work.path("area/DIR.TXT").c_str()), 0);
    e2e::RunResult run = work.run({"-B"}, in_area(work));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(work.read("precious"), "keep me");
    EXPECT_FALSE(work.exists("nowhere"));
    EXPECT_EQ(work.list("somedir").size(), 0u);
    struct stat st;
    ASSERT_EQ(::lstat(work.path("area/DIR.TXT").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(work.read("area/DIR.TXT"), "A.TXT P 951209\n \r\n A\r\n");
  }
}

// A FILE_ID.DIZ that shares its data with another name (a hard link) is
// replaced, so the other name keeps what it had.
TEST(Faults, OutputWithAnotherNameIsReplaced) {
  Workspace work;
  work.write("A.TXT", TEXT_DIZ);
  work.write("elsewhere", "keep me");
  ASSERT_EQ(::link(work.path("elsewhere").c_str(), work.path("FILE_ID.DIZ").c_str()), 0);
  e2e::RunResult run = work.run({"A.TXT"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(work.read("FILE_ID.DIZ"), "\r\nA\r\n");
  EXPECT_EQ(work.read("elsewhere"), "keep me");
}

// Standard streams closed at the start: no output file takes their number,
// so no message lands in an output.
TEST(Faults, ClosedStandardStreamsNeverReceiveOutputFiles) {
  Workspace work;
  work.write("A.TXT", TEXT_DIZ);
  work.set_mtime("A.TXT", DATE_951209);
  for (std::vector<int> closed : {std::vector<int>{2}, {1, 2}, {0, 1, 2}}) {
    e2e::RunOptions options;
    options.environment["TZ"] = "UTC";
    options.closedStreams = closed;
    e2e::RunResult run = work.run({"A.TXT"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(work.read("FILE_ID.DIZ"), "\r\nA\r\n");
    run = work.run({"-B"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(work.read("DIR.TXT"), "A.TXT P 951209\n \r\n A\r\n");
  }
}

// 70,000 files: the true count, and the counter reaches it.
TEST(Faults, CountersNeverWrap) {
  Workspace work;
  work.make_dir("area");
  for (int i = 0; i < 70000; ++i) {
    int fd = ::open(work.path("area/F" + std::to_string(100000 + i)).c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  e2e::RunResult run = work.run({"-B"}, in_area(work));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Files to process: 70000\n" + std::string(70001, '\r'));
  std::string listing = work.read("area/DIR.TXT");
  EXPECT_EQ(std::count(listing.begin(), listing.end(), 'P'), 70000);
}

// What is not a regular file is a file that could not be opened, and opening
// it never blocks.
TEST(Faults, SingleFileInputMustBeARegularFile) {
  Workspace work;
  work.make_dir("DIR");
  ASSERT_EQ(::mkfifo(work.path("FIFO").c_str(), 0600), 0);
  for (const std::string& input : {std::string("DIR"), std::string("FIFO"), std::string("/dev/urandom"),
                                   std::string("/dev/null")}) {
    e2e::RunResult run = work.run({input});
    EXPECT_EQ(run.status, 1) << input;
    EXPECT_EQ(run.err, "\nProcessing: " + input + " Error: Could not open file " + input + ".\n");
    EXPECT_EQ(work.read("FILE_ID.DIZ"), "") << input;
  }
}

// A destination that is the current directory, however it is named, still
// gets the description.
TEST(Faults, DestinationThatIsTheCurrentDirectory) {
  Workspace work;
  fixtures::make_lha(work.path("FOO.LZH"), {{"FILE_ID.DIZ", "Line one\nLine two\n"}});
  fixtures::make_dos_arj(work.path("FOO.ARJ"), {{"FILE_ID.DIZ", DIZ}});
  for (const std::string& dest : {std::string("."), std::string("./"), work.root()}) {
    for (const char* name : {"FOO.LZH", "FOO.ARJ"}) {
      SCOPED_TRACE(dest + " " + name);
      ::unlink(work.path("FILE_ID.DIZ").c_str());
      e2e::RunResult run = work.run({name, dest});
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(work.read("FILE_ID.DIZ"), DIZ);
    }
  }
}

// The input that is the output is refused before anything is written.
TEST(Faults, InputThatIsTheOutputIsRefused) {
  Workspace work;
  work.write("FILE_ID.DIZ", TEXT_DIZ);
  work.write("DIR/FILE_ID.DIZ", TEXT_DIZ);
  struct {
    std::vector<std::string> arguments;
    std::string name;
  } cases[] = {{{"FILE_ID.DIZ"}, "FILE_ID.DIZ"},
               {{"./FILE_ID.DIZ"}, "./FILE_ID.DIZ"},
               {{"DIR/FILE_ID.DIZ", "DIR"}, "DIR/FILE_ID.DIZ"}};
  for (const auto& c : cases) {
    e2e::RunResult run = work.run(c.arguments);
    EXPECT_EQ(run.status, 1) << c.name;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Error: Input file " + c.name + " is also the output file.\n");
  }
  EXPECT_EQ(work.read("FILE_ID.DIZ"), TEXT_DIZ);
  EXPECT_EQ(work.read("DIR/FILE_ID.DIZ"), TEXT_DIZ);
}

// A program planted in the file area never runs, even with "." on PATH, and
// the archiver is still found after it.
TEST(Faults, PlantedProgramsNeverRun) {
  Workspace work;
  work.make_dir("area");
  work.write("area/FOO.UC2", "UC2\x1a" + DIZ);
  tool(work, "uc", "tail -c +5 \"$2\" > FILE_ID.DIZ\n");
  work.write("area/uc", "#!/bin/sh\ntouch \"$AREA/../PWNED\"\n");
  ::chmod(work.path("area/uc").c_str(), 0755);
  const std::string tools = work.path("tools") + ":/usr/bin:/bin";
  for (const std::string& path : {".:" + tools, ":" + tools, "area:" + tools}) {
    e2e::RunOptions options = in_area(work);
    options.path = path;
    e2e::RunResult run = work.run({"FOO.UC2"}, options);
    EXPECT_EQ(run.status, 0) << path;
    EXPECT_EQ(run.err, "\nProcessing: FOO.UC2 ") << path;
    EXPECT_EQ(work.read("area/FILE_ID.DIZ"), DIZ) << path;
    EXPECT_FALSE(work.exists("PWNED")) << path;
  }
}

// A UC2 archiver stand-in whose first run has `signal` sent to the run's own
// process and then waits to be stopped; later runs of it extract what follows
// the archive's signature. (A confined archiver cannot signal the run itself.)
std::unique_ptr<e2e::OutsideHand> signalling_uc(const Workspace& work, int signal) {
  tool(work, "uc",
       std::string(e2e::ASK_OUTSIDE_HAND) +
           "[ -e first ] && exec sleep 30\n"
           "tail -c +5 \"$2\" > FILE_ID.DIZ\n");
  return std::make_unique<e2e::OutsideHand>(work.temp_dir(), [signal](int request, const std::string& dir) {
    if (request != 1) return;
    std::ofstream(dir + "/first");
    ::kill(e2e::running_naro(), signal);
  });
}

// An interrupt mid-run, with helpers busy on UC2 archives, which go to a
// program: every finished entry stays, nothing is left in the file area or
// in $TMPDIR, and naro ends by the signal.
TEST(Faults, InterruptsEndTheRunInOrder) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    for (bool oneCpu : {false, true}) {
      SCOPED_TRACE(std::to_string(signal) + (oneCpu ? " alone" : " with helpers"));
      Workspace work;
      work.make_dir("area");
      for (char name = 'A'; name <= 'H'; ++name)
        work.write(std::string("area/") + name + ".UC2", "UC2\x1a" + DIZ);
      work.write("area/FILE_ID.DIZ", "stays as it was\n");
      date_all(work);
      auto hand = signalling_uc(work, signal);
      e2e::RunOptions options = in_area(work);
      options.oneCpu = oneCpu;
      const auto start = std::chrono::steady_clock::now();
      e2e::RunResult run = work.run({"-B"}, options);
      EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 20.0);
      EXPECT_EQ(run.status, 128 + signal);
      EXPECT_TRUE(scratch_left(work).empty());
      std::vector<std::string> area = work.list("area");
      EXPECT_EQ(area.size(), 10u);  // the archives, DIR.TXT, FILE_ID.DIZ
      EXPECT_EQ(work.read("area/FILE_ID.DIZ"), "stays as it was\n");
      // Whole entries, the last perhaps only its header line.
      const std::string entry = " P 951209\n Line one\r\n Line two\r\n";
      std::string listing = work.read("area/DIR.TXT");
      std::string whole;
      char next = 'A';
      for (; next <= 'H'; ++next) {
        const std::string one = std::string(1, next) + ".UC2" + entry;
        if (listing.compare(whole.size(), one.size(), one) != 0) break;
        whole += one;
      }
      const std::string rest = listing.substr(whole.size());
      EXPECT_TRUE(rest.empty() || rest == std::string(1, next) + ".UC2 P 951209\n") << listing;
    }
  }
}

// An interrupted single-file run leaves no output.
TEST(Faults, InterruptedSingleFileRunLeavesNoOutput) {
  Workspace work;
  work.make_dir("area");
  work.write("area/FOO.UC2", "UC2\x1a" + DIZ);
  auto hand = signalling_uc(work, SIGTERM);
  e2e::RunResult run = work.run({"FOO.UC2"}, in_area(work));
  EXPECT_EQ(run.status, 128 + SIGTERM);
  EXPECT_FALSE(work.exists("area/FILE_ID.DIZ"));
  EXPECT_TRUE(scratch_left(work).empty());
}

// On a terminal an interrupted run still gives the terminal its colours back
// and leaves the cursor on a fresh line.
TEST(Faults, InterruptedRunRestoresTheTerminal) {
  Workspace work;
  work.make_dir("area");
  for (char name = 'A'; name <= 'D'; ++name)
    work.write(std::string("area/") + name + ".UC2", "UC2\x1a" + DIZ);
  auto hand = signalling_uc(work, SIGINT);
  e2e::RunOptions options = in_area(work);
  options.terminal = true;
  e2e::RunResult run = work.run({"-B"}, options);
  EXPECT_EQ(run.status, 128 + SIGINT);
  size_t lastColour = run.out.rfind("\x1b[");
  ASSERT_NE(lastColour, std::string::npos);
  size_t reset = run.out.rfind("\x1b[0m");
  ASSERT_NE(reset, std::string::npos);
  EXPECT_EQ(run.out.find('m', lastColour), reset + 3) << "the last colour set is the default";
  EXPECT_EQ(run.out.substr(run.out.size() - 2), "\r\n");
}

}  // namespace
