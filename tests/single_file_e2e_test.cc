// The single-file run end to end: the command line, the usage screen, the
// output file and its bad-input paths, and text and embedded descriptions.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "e2e.h"

namespace {

using e2e::Workspace;

// Runs the program in scratch workspaces and compares its exit status, its two streams and the
// files it leaves with exact expected values. The CommandLine tests cover the usage screen and the
// batch switch, the SingleFile tests the runs that name one input file. Ordinary outcomes are rows
// of a table that one loop plays, with a new workspace for each row; unusable destinations,
// overlong names and a symbolic link in the output's place have tests of their own.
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

// The usage text goes to standard output although the status is 1, and standard error gets a lone
// line feed.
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
    // A new workspace for each spelling: a DIR.TXT left by an earlier pass would otherwise satisfy
    // the check below.
    Workspace work;
    e2e::RunResult run = work.run(arguments);
    EXPECT_EQ(run.status, 0) << arguments[0];
    EXPECT_TRUE(work.exists("DIR.TXT")) << arguments[0];
  }
}

// The description expected from this is "\r\nT\r\n": all that stands between the two markers, the
// line end after the first one included. The lines before and after the markers must not appear.
const std::string TEXT_FILE =
    "Some words first\r\n@BEGIN_FILE_ID.DIZ\r\nT\r\n@END_FILE_ID.DIZ\r\nafter\r\n";

// One input file, one run: what it says and where FILE_ID.DIZ ends up.
struct SingleCase {
  const char* name;
  const char* input;
  std::string bytes;  // the input's content; no input file when "-"
  std::vector<std::string> arguments;
  int status;
  std::string err;
  // Where FILE_ID.DIZ is to be and what it is to hold (null: nowhere), and
  // where it must not be.
  const char* output;
  std::string outputBytes;
  // Null skips this check, as a null `output` skips the other.
  const char* noOutput;
};

// Unmarked text must leave no FILE_ID.DIZ at all, while for an unsupported kind and for a missing
// input the file is expected to read as empty, the latter although the run ends with status 1.
TEST(SingleFile, OutcomesAndWhereTheOutputGoes) {
  const SingleCase cases[] = {
      {"text here",
       "READ.ME",
       TEXT_FILE,
       {"READ.ME"},
       0,
       "\nProcessing: READ.ME ",
       "FILE_ID.DIZ",
       "\r\nT\r\n",
       "out/FILE_ID.DIZ"},
      {"destination",
       "READ.ME",
       TEXT_FILE,
       {"READ.ME", "out"},
       0,
       "\nProcessing: READ.ME ",
       "out/FILE_ID.DIZ",
       "\r\nT\r\n",
       "FILE_ID.DIZ"},
      {"destination with a slash",
       "READ.ME",
       TEXT_FILE,
       {"READ.ME", "out/"},
       0,
       "\nProcessing: READ.ME ",
       "out/FILE_ID.DIZ",
       "\r\nT\r\n",
       "FILE_ID.DIZ"},
      // Four words: the destination is ignored.
      {"four words",
       "READ.ME",
       TEXT_FILE,
       {"READ.ME", "out", "more"},
       0,
       "\nProcessing: READ.ME ",
       "FILE_ID.DIZ",
       "\r\nT\r\n",
       "out/FILE_ID.DIZ"},
      {"a name like a switch",
       "-x",
       TEXT_FILE,
       {"-x"},
       0,
       "\nProcessing: -x ",
       "FILE_ID.DIZ",
       "\r\nT\r\n",
       nullptr},
      {"text without markers",
       "PLAIN.TXT",
       "just text\r\n",
       {"PLAIN.TXT"},
       0,
       "\nProcessing: PLAIN.TXT ",
       nullptr,
       "",
       "FILE_ID.DIZ"},
      {"unsupported kind",
       "BIN.DAT",
       std::string("\x01\x02\x03 binary", 10),
       {"BIN.DAT"},
       0,
       "\nProcessing: BIN.DAT ",
       "FILE_ID.DIZ",
       "",
       nullptr},
      {"missing input",
       "NOPE.ZIP",
       "-",
       {"NOPE.ZIP"},
       1,
       "\nProcessing: NOPE.ZIP Error: Could not open file NOPE.ZIP.\n",
       "FILE_ID.DIZ",
       "",
       nullptr},
  };
  for (const SingleCase& c : cases) {
    SCOPED_TRACE(c.name);
    Workspace work;
    // Made for every row, also where it is not named: a run that wrongly took it as destination
    // could then write there, and the `noOutput` check would notice.
    work.make_dir("out");
    if (c.bytes != "-") work.write(c.input, c.bytes);
    e2e::RunResult run = work.run(c.arguments);
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, c.err);
    if (c.output != nullptr) {
      EXPECT_EQ(work.read(c.output), c.outputBytes);
    }
    if (c.noOutput != nullptr) {
      EXPECT_FALSE(work.exists(c.noOutput));
    }
  }
}

// One destination does not exist, the other is a plain file and so no directory. The expected
// message has no "Processing:" before it: the output has to fail before the input is announced.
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
  // Mode 555 leaves the directory readable and searchable, so that only creating a file in it
  // fails. If chmod failed, the run would meet a writable directory, hence the ASSERT.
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
  // 5000 characters are more than Linux takes for a whole path (4096), and the 300 below more than
  // it takes for one name (255). The first must fail at the output, the second at the input, with
  // the name printed in full both times.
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
  // The target is relative, so it resolves beside the link, to the file written above. Writing
  // through the link would change `victim`; leaving the link alone would make FILE_ID.DIZ read as
  // "keep me". The two reads below rule out both.
  ASSERT_EQ(::symlink("victim", work.path("FILE_ID.DIZ").c_str()), 0);
  e2e::RunResult run = work.run({"READ.ME"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(work.read("victim"), "keep me");
  EXPECT_EQ(work.read("FILE_ID.DIZ"), "\r\nT\r\n");
}

}  // namespace
