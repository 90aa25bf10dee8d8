// The batch run end to end: the tag line, the DIR.TXT layout, which entries are
// listed, and the failures that must not pass as success.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e.h"
#include "outside_hand.h"

namespace {

using e2e::Workspace;

// Files whose listed date matters get this time, because each header in DIR.TXT carries the file's
// modification date.
constexpr long long DATE_951209 = 818510400;  // 1995-12-09 12:00 UTC

// In the listings expected below neither marker line appears: the text between them comes out as "
// \r\n A\r\n B\r\n", each line indented by one space and still ending in CR LF.
const std::string TEXT_DIZ = "@BEGIN_FILE_ID.DIZ\r\nA\r\nB\r\n@END_FILE_ID.DIZ\r\n";

// Fixes the time zone to UTC so that header dates don't depend on the machine. With no program
// given, the built one runs, as the tag path expected in ListingCannotBeCreated shows.
e2e::RunResult run_batch(const Workspace& work, const std::string& program = "") {
  e2e::RunOptions options;
  options.environment["TZ"] = "UTC";
  options.program = program;
  return work.run({"-B"}, options);
}

// One carriage return more than there are files: two files give three, and an empty run still
// gives one.
std::string progress_returns(int files) { return std::string(files + 1, '\r'); }

TEST(Batch, TagLinesRunTogetherAndFollowEveryDescription) {
  Workspace work;
  const e2e::RunOptions options = work.board("bin/NARO.EXE", "Uploaded to\r\nThe Board\r\n");
  work.write("area/A.TXT", TEXT_DIZ);
  work.write("area/B.TXT", "no description\r\n");
  work.set_mtime("area/A.TXT", DATE_951209);
  work.set_mtime("area/B.TXT", DATE_951209);
  e2e::RunResult run = work.run({"-B"}, options);
  EXPECT_EQ(run.status, 0);
  // The two lines of the tag file are joined with nothing between them, hence "toThe".
  EXPECT_EQ(run.out, "Using Tag line: 'Uploaded toThe Board'\nFiles to process: 2\n" +
                         progress_returns(2));
  EXPECT_EQ(run.err, "\nProcessing current working directory\n");
  // Only A.TXT gets the tag line; B.TXT has no description, so its notice stands alone.
  // Description lines keep CR LF, while header, tag and notice lines end in a bare LF.
  EXPECT_EQ(work.read("area/DIR.TXT"),
            "A.TXT P 951209\n"
            " \r\n A\r\n B\r\n Uploaded toThe Board\n"
            "B.TXT P 951209\n"
            " File has no FILE_ID.DIZ..\n");
}

TEST(Batch, TagFileBesideAProgramWithoutExtension) {
  Workspace work;
  std::string program = work.install_program("bin/naro");
  // With no extension to replace, .TAG is added to the whole name. The 50 characters exceed the 45
  // that are kept, so both the message and the listing show the cut.
  work.write("bin/naro.TAG", std::string(50, 'x'));
  work.write("A.TXT", TEXT_DIZ);
  work.set_mtime("A.TXT", DATE_951209);
  e2e::RunResult run = run_batch(work, program);
  const std::string cut(45, 'x');
  EXPECT_EQ(run.out, "Using Tag line: '" + cut + "'\nFiles to process: 1\n" + progress_returns(1));
  EXPECT_EQ(work.read("DIR.TXT"), "A.TXT P 951209\n \r\n A\r\n B\r\n " + cut + "\n");
}

// Started by a link's name, the program reads the tag file beside the file
// the link leads to, however the link names it, not the one beside the link.
TEST(Batch, TagFileBesideTheProgramALinkLeadsTo) {
  Workspace work;
  const std::string program = work.install_program("bin/naro");
  work.write("bin/naro.TAG", "Beside the program\r\n");
  work.write("A.TXT", TEXT_DIZ);
  work.set_mtime("A.TXT", DATE_951209);
  // One target is absolute and one relative; the relative one resolves from links/, where the link
  // lies, not from the working directory.
  for (const std::string& target : {program, std::string("../bin/naro")}) {
    SCOPED_TRACE(target);
    work.make_dir("links");
    // A decoy: its text would turn up in the output if the tag file were looked up beside the
    // link.
    work.write("links/naro.TAG", "Beside the link\r\n");
    ASSERT_EQ(::symlink(target.c_str(), work.path("links/naro").c_str()), 0);
    e2e::RunResult run = run_batch(work, work.path("links/naro"));
    EXPECT_EQ(run.out, "Using Tag line: 'Beside the program'\nFiles to process: 1\n" +
                           progress_returns(1));
    // On the second pass the first pass's DIR.TXT is still there, so this also shows that a
    // listing is replaced, not appended to.
    EXPECT_EQ(work.read("DIR.TXT"), "A.TXT P 951209\n \r\n A\r\n B\r\n Beside the program\n");
    // The link has to go before the next pass, or symlink() would fail because the name exists.
    ASSERT_EQ(::unlink(work.path("links/naro").c_str()), 0);
  }
}

TEST(Batch, EmptyTagFileGivesNoTagLines) {
  Workspace work;
  std::string program = work.install_program("bin/NARO.EXE");
  work.write("bin/NARO.TAG", "\r\n");
  work.write("A.TXT", TEXT_DIZ);
  work.set_mtime("A.TXT", DATE_951209);
  e2e::RunResult run = run_batch(work, program);
  // A tag file that opens but holds no text still gets its message, with empty quotes; a missing
  // one gets no such line at all.
  EXPECT_EQ(run.out, "Using Tag line: ''\nFiles to process: 1\n" + progress_returns(1));
  EXPECT_EQ(work.read("DIR.TXT"), "A.TXT P 951209\n \r\n A\r\n B\r\n");
}

TEST(Batch, MissingTagFileIsReportedAndTheRunGoesOn) {
  Workspace work;
  std::string program = work.install_program("bin/NARO.EXE");
  work.write("A.TXT", TEXT_DIZ);
  work.set_mtime("A.TXT", DATE_951209);
  e2e::RunResult run = run_batch(work, program);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Files to process: 1\n" + progress_returns(1));
  // The extension is replaced here, so NARO.EXE looks for NARO.TAG.
  EXPECT_EQ(run.err, "Error: Could not open " + work.path("bin/NARO.TAG") +
                         "\n\nProcessing current working directory\n");
  EXPECT_EQ(work.read("DIR.TXT"), "A.TXT P 951209\n \r\n A\r\n B\r\n");
}

TEST(Batch, HeaderDates) {
  // The year prints as years since 1900 without being cut to two digits, so 2025-12-22 becomes
  // 125, 12, 22 and the field grows to seven digits.
  struct {
    long long seconds;
    const char* printed;
  } cases[] = {
      {DATE_951209, "951209"},
      {946814400, "1000102"},   // 2000-01-02: the year prints as 100
      {1766404800, "1251222"},  // 2025-12-22
      {315532800 - 86400, "800101"},  // 1979 clamps to 1980-01-01
  };
  for (const auto& c : cases) {
    Workspace work;
    work.write("F.DAT", std::string("\x01", 1));
    work.set_mtime("F.DAT", c.seconds);
    run_batch(work);
    EXPECT_EQ(work.read("DIR.TXT"), std::string("F.DAT P ") + c.printed + "\n Unsupported File Type.\n");
  }
}

TEST(Batch, OnlyListingAndDescriptionGiveAnEmptyListing) {
  Workspace work;
  work.write("DIR.TXT", "old listing");
  work.write("FILE_ID.DIZ", "old description");
  e2e::RunResult run = run_batch(work);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Files to process: 0\n" + progress_returns(0));
  EXPECT_EQ(work.read("DIR.TXT"), "");
  // The upper-case FILE_ID.DIZ is removed by the run as well as left out of the count; a
  // lower-case file_id.diz is an ordinary entry, as the next test shows.
  EXPECT_FALSE(work.exists("FILE_ID.DIZ"));
}

TEST(Batch, WhichEntriesAreListedAndInWhatOrder) {
  Workspace work;
  // Created out of order on purpose: the listing sorts by byte value, so capitals come before
  // small letters and the bytes above 0x7F come last.
  const std::string names[] = {"b file.txt", "A.TXT", "\xC4\xE9t\xE9.txt", "Z.TXT",
                               "file_id.diz"};
  for (const std::string& name : names) {
    work.write(name, "plain\r\n");
    work.set_mtime(name, DATE_951209);
  }
  work.write(".hidden", "plain\r\n");
  work.make_dir("SUBDIR");
  // The link's entry is expected to carry the date set on A.TXT, so the date comes from the
  // target, not from the link itself.
  ASSERT_EQ(::symlink("A.TXT", work.path("LINK.TXT").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", work.path("DANGLING").c_str()), 0);
  // Opening a FIFO for reading blocks until a writer appears, so a run that tried to read this
  // entry could hang.
  ASSERT_EQ(::mkfifo(work.path("FIFO").c_str(), 0600), 0);
  e2e::RunResult run = run_batch(work);
  EXPECT_EQ(run.status, 0);
  // Six are the five names above plus LINK.TXT; the hidden file, the directory, the dangling link
  // and the FIFO don't count.
  EXPECT_EQ(run.out, "Files to process: 6\n" + progress_returns(6));
  const std::string entry = " P 951209\n File has no FILE_ID.DIZ..\n";
  EXPECT_EQ(work.read("DIR.TXT"), "A.TXT" + entry + "LINK.TXT" + entry + "Z.TXT" + entry +
                                      "b file.txt" + entry + "file_id.diz" + entry +
                                      "\xC4\xE9t\xE9.txt" + entry);
}

TEST(Batch, ListingCannotBeCreated) {
  Workspace work;
  // A directory in the listing's place makes creation fail even for root, which permission bits
  // would not.
  work.make_dir("DIR.TXT");
  work.write("A.TXT", TEXT_DIZ);
  e2e::RunResult run = run_batch(work);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "Error: Could not open " + e2e::built_program() +
                         ".TAG\nError: Could not create DIR.TXT\n");
}

// A stand-in for the UC2 archiver (no UC2 archiver exists for Linux here) that
// does something to the run from outside while it is under way.
void install_uc_stand_in(const Workspace& work, const std::string& script) {
  work.write("tools/uc", "#!/bin/sh\n" + script);
  // A failed ASSERT here returns from this helper only; the calling test carries on.
  ASSERT_EQ(::chmod(work.path("tools/uc").c_str(), 0755), 0);
}

e2e::RunResult run_batch_with_tools(const Workspace& work, bool oneCpu = false) {
  e2e::RunOptions options;
  options.oneCpu = oneCpu;
  options.cwd = "area";
  options.environment["TZ"] = "UTC";
  options.environment["AREA"] = work.path("area");
  options.replacePath = true;
  options.path = work.path("tools") + ":/usr/bin:/bin";
  return work.run({"-B"}, options);
}

// The archive sorts between two text files, so a run stopped at it has one entry behind it and one
// still ahead.
void make_area(const Workspace& work) {
  work.write("area/A.TXT", TEXT_DIZ);
  work.write("area/B.UC2", "UC2\x1a archive");
  work.write("area/C.TXT", TEXT_DIZ);
  for (const char* name : {"area/A.TXT", "area/B.UC2", "area/C.TXT"})
    work.set_mtime(name, DATE_951209);
}

TEST(Batch, FinishedEntriesSurviveACrash) {
  Workspace work;
  make_area(work);
  // The run goes down while the archiver is at work, as in a crash.
  install_uc_stand_in(work, e2e::ASK_OUTSIDE_HAND);
  // SIGKILL can't be caught, so naro gets no chance to flush or tidy up: whatever the listing
  // holds afterwards had already been written out.
  e2e::OutsideHand hand(work.temp_dir(), [](int, const std::string&) {
    ::kill(e2e::running_naro(), SIGKILL);
  });
  e2e::RunResult run = run_batch_with_tools(work, true);
  // A death by signal is reported as 128 plus the signal number, here 137.
  EXPECT_EQ(run.status, 128 + 9);
  // A.TXT is complete, and there is not even a header for B.UC2, whose archiver was still running.
  EXPECT_EQ(work.read("area/DIR.TXT"), "A.TXT P 951209\n \r\n A\r\n B\r\n");
}

}  // namespace
