// The single-file run end to end: the command line, the usage screen, the
// output file and its bad-input paths, and text and embedded descriptions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "e2e.h"

namespace {

using e2e::Workspace;

const std::string USAGE_TEXT =
    "\n \xFE Naro Workshop proudly presents \xFE\n"
    "     ZiP/ArJ/LhA/Uc2/DmS/TxT/ExE\n"
    "        FILE_ID.DIZ Extractor.\n"
    "         File Area Edition\n"
    "   Version 1.o for modern machines\n"
    "Usage:\n\n"
    "Single file mode:\n"
    "    NARO FILE_NAME [DestPath]\n"
    "Batch mode:\n"
    "    NARO -B\n\n"
    "For Contact/Bug reports call:\n";

TEST(CommandLine, ProgramNameAloneShowsUsage) {
  Workspace work;
  e2e::RunResult run = work.run({});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, USAGE_TEXT);
  // No terminal: nothing of the logo or the contact line reaches a stream.
  EXPECT_EQ(run.err, "\n");
  EXPECT_TRUE(work.list().empty());
}

TEST(CommandLine, BatchSwitchInAnyCaseAndWithMoreWords) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"-b"}, {"/b"}, {"/B"}, {"-B", "more", "words"}}) {
    Workspace work;
    e2e::RunResult run = work.run(arguments);
    EXPECT_EQ(run.status, 0) << arguments[0];
    EXPECT_TRUE(work.exists("DIR.TXT")) << arguments[0];
  }
}

const std::string TEXT_FILE =
    "Some words first\r\n@BEGIN_FILE_ID.DIZ\r\nT\r\n@END_FILE_ID.DIZ\r\nafter\r\n";

TEST(SingleFile, TextDescriptionIntoCurrentDirectory) {
  Workspace work;
  work.write("READ.ME", TEXT_FILE);
  e2e::RunResult run = work.run({"READ.ME"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "\nProcessing: READ.ME ");
  EXPECT_EQ(work.read("FILE_ID.DIZ"), "\r\nT\r\n");
}

TEST(SingleFile, DestinationWithAndWithoutSlash) {
  for (const char* destination : {"out", "out/"}) {
    Workspace work;
    work.make_dir("out");
    work.write("READ.ME", TEXT_FILE);
    e2e::RunResult run = work.run({"READ.ME", destination});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(work.read("out/FILE_ID.DIZ"), "\r\nT\r\n") << destination;
    EXPECT_FALSE(work.exists("FILE_ID.DIZ"));
  }
}

TEST(SingleFile, FourWordsIgnoreTheDestination) {
  Workspace work;
  work.make_dir("out");
  work.write("READ.ME", TEXT_FILE);
  e2e::RunResult run = work.run({"READ.ME", "out", "more"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(work.read("FILE_ID.DIZ"), "\r\nT\r\n");
  EXPECT_FALSE(work.exists("out/FILE_ID.DIZ"));
}

TEST(SingleFile, NamesThatLookLikeSwitchesAreFiles) {
  Workspace work;
  work.write("-x", TEXT_FILE);
  e2e::RunResult run = work.run({"-x"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(work.read("FILE_ID.DIZ"), "\r\nT\r\n");
}

TEST(SingleFile, TextWithoutMarkersLeavesNoOutput) {
  Workspace work;
  work.write("PLAIN.TXT", "just text\r\n");
  e2e::RunResult run = work.run({"PLAIN.TXT"});
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(work.exists("FILE_ID.DIZ"));
}

TEST(SingleFile, UnsupportedKindLeavesEmptyOutput) {
  Workspace work;
  work.write("BIN.DAT", std::string("\x01\x02\x03 binary", 10));
  e2e::RunResult run = work.run({"BIN.DAT"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "\nProcessing: BIN.DAT ");
  EXPECT_EQ(work.read("FILE_ID.DIZ"), "");
}

TEST(SingleFile, MissingInputFile) {
  Workspace work;
  e2e::RunResult run = work.run({"NOPE.ZIP"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "\nProcessing: NOPE.ZIP Error: Could not open file NOPE.ZIP.\n");
  EXPECT_EQ(work.read("FILE_ID.DIZ"), "");
}

TEST(SingleFile, OutputCannotBeCreated) {
  Workspace work;
  work.write("READ.ME", TEXT_FILE);
  for (const char* destination : {"missing", "READ.ME"}) {
    e2e::RunResult run = work.run({"READ.ME", destination});
    EXPECT_EQ(run.status, 1) << destination;
    EXPECT_EQ(run.err, "Error: Could not create FILE_ID.DIZ \n") << destination;
    EXPECT_EQ(run.out, "");
  }
}

// Root may write anywhere: the run is an ordinary user's.
TEST(SingleFile, ReadOnlyDestination) {
  if (!e2e::ordinary_user_available()) GTEST_SKIP() << "no ordinary user to run as";
  Workspace work;
  work.write("READ.ME", TEXT_FILE);
  work.make_dir("locked");
  ASSERT_EQ(::system(("chmod 555 '" + work.path("locked") + "'").c_str()), 0);
  e2e::RunOptions options;
  options.ordinaryUser = true;
  e2e::RunResult run = work.run({"READ.ME", "locked"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: Could not create FILE_ID.DIZ \n");
  EXPECT_EQ(run.out, "");
}

TEST(SingleFile, VeryLongDestinationIsRefusedCleanly) {
  Workspace work;
  work.write("READ.ME", TEXT_FILE);
  std::string longName(5000, 'd');
  e2e::RunResult run = work.run({"READ.ME", longName});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "Error: Could not create FILE_ID.DIZ \n");
  std::string longFile(300, 'f');
  run = work.run({longFile});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "\nProcessing: " + longFile + " Error: Could not open file " + longFile + ".\n");
}

TEST(SingleFile, OutputSymlinkIsReplacedNotWrittenThrough) {
  Workspace work;
  work.write("READ.ME", TEXT_FILE);
  work.write("victim", "keep me");
  ASSERT_EQ(::symlink("victim", work.path("FILE_ID.DIZ").c_str()), 0);
  e2e::RunResult run = work.run({"READ.ME"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(work.read("victim"), "keep me");
  EXPECT_EQ(work.read("FILE_ID.DIZ"), "\r\nT\r\n");
}

}  // namespace
