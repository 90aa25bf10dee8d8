// Text and embedded descriptions end to end, in single-file and batch mode,
// with the bytes of FILE_ID.DIZ and of the DIR.TXT entry written out.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "e2e.h"

namespace {

using e2e::Workspace;

// 1995-12-09 12:00 UTC: the header line reads "P 951209".
constexpr long long DATE_951209 = 818510400;

// Checks how a description is cut out of a file by running the program on crafted bytes and
// comparing the result exactly. Each DescriptionCase is run twice in fresh workspaces: in
// single-file mode against FILE_ID.DIZ, and in batch mode against the DIR.TXT entry, from which
// listing_of strips the header line. The input is called INPUT.DAT both times, so the content
// alone must tell text, executables and DMS archives apart. Separate tests at the end cover the
// scan window, a large file and an unreadable one.
struct DescriptionCase {
  const char* name;
  std::string file;
  std::string single;  // FILE_ID.DIZ, or "<missing>"
  std::string batch;   // the DIR.TXT entry after its header line, no tag file
};

// googletest finds this overload by argument type and uses it in failure messages, which then show
// the case name instead of raw bytes.
void PrintTo(const DescriptionCase& c, std::ostream* os) { *os << c.name; }

// The caller must have dated the file DATE_951209, or the header comparison fails.
std::string listing_of(const Workspace& work, const std::string& name) {
  e2e::RunOptions options;
  options.environment["TZ"] = "UTC";
  e2e::RunResult run = work.run({"-B"}, options);
  EXPECT_EQ(run.status, 0) << run.err;
  std::string listing = work.read("DIR.TXT");
  std::string header = name + " P 951209\n";
  EXPECT_EQ(listing.substr(0, header.size()), header);
  // substr throws when its start lies past the end; the min turns a listing shorter than the
  // header into an empty result, so the test fails normally.
  return listing.substr(std::min(header.size(), listing.size()));
}

class Description : public testing::TestWithParam<DescriptionCase> {};

// Finding no description is no error: the status stays 0, and `single` is then NONE, which has to
// equal what Workspace::read gives for an absent file.
TEST_P(Description, SingleFile) {
  const DescriptionCase& c = GetParam();
  Workspace work;
  work.write("INPUT.DAT", c.file);
  e2e::RunResult run = work.run({"INPUT.DAT"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "\nProcessing: INPUT.DAT ");
  EXPECT_EQ(work.read("FILE_ID.DIZ"), c.single);
}

TEST_P(Description, Batch) {
  const DescriptionCase& c = GetParam();
  Workspace work;
  work.write("INPUT.DAT", c.file);
  work.set_mtime("INPUT.DAT", DATE_951209);
  EXPECT_EQ(listing_of(work, "INPUT.DAT"), c.batch);
}

// The markers carry no line break, so each case chooses what follows them.
const std::string BEGIN = "@BEGIN_FILE_ID.DIZ";
const std::string END = "@END_FILE_ID.DIZ";
const std::string NONE = "<missing>";
const std::string NO_DIZ = " File has no FILE_ID.DIZ..\n";

// In a listing, characters that match the start of the end marker come out before the indenting
// space: "@x" becomes "@ x" and "@Example" becomes "@E xample". A failed match does not start
// again at the character that broke it, so in "@@END_FILE_ID.DIZ" the second @ spoils the marker
// and the text runs on; a doubled @ hides the begin marker likewise. Text that stops in mid-line
// gets a bare \n.
INSTANTIATE_TEST_SUITE_P(
    Text, Description,
    testing::Values(
        DescriptionCase{"one_line", BEGIN + "\r\nT\r\n" + END + "\r\n", "\r\nT\r\n",
                        " \r\n T\r\n"},
        DescriptionCase{"text_before_and_after", "intro\r\n" + BEGIN + "\r\nA\r\nB\r\n" + END +
                                                     "\r\ntrailer\r\n",
                        "\r\nA\r\nB\r\n", " \r\n A\r\n B\r\n"},
        DescriptionCase{"lf_only", BEGIN + "\nA\n\nB\n" + END, "\r\nA\r\n\r\nB\r\n",
                        " \r\n A\r\n \r\n B\r\n"},
        DescriptionCase{"at_and_letter", BEGIN + "\r\n@x\r\n" + END, "\r\n@x\r\n",
                        " \r\n@ x\r\n"},
        DescriptionCase{"at_example", BEGIN + "\r\n@Example\r\nmail@host\r\n" + END,
                        "\r\n@Example\r\nmail@host\r\n", " \r\n@E xample\r\n mail@host\r\n"},
        DescriptionCase{"no_end_marker", BEGIN + "\r\nabc", "\r\nabc\n", " \r\n abc\n"},
        DescriptionCase{"end_marker_after_text", BEGIN + "\r\nabc" + END + "x", "\r\nabc\n",
                        " \r\n abc\n"},
        DescriptionCase{"end_directly_after_begin", BEGIN + END, "\n", " \n"},
        DescriptionCase{"partial_end_at_eof_dropped", BEGIN + "\r\nabc@EN", "\r\nabc\n",
                        " \r\n abc\n"},
        DescriptionCase{"doubled_at_before_end", BEGIN + "\nab@" + END + "\nrest",
                        "\r\nab@" + END + "\r\nrest\n", " \r\n ab@" + END + "\r\n rest\n"},
        DescriptionCase{"doubled_at_before_begin", "x@" + BEGIN + "\r\nT\r\n" + END, NONE,
                        NO_DIZ},
        DescriptionCase{"partial_begin_before_begin", "@BEGIN" + BEGIN + "\r\nT\r\n" + END, NONE,
                        NO_DIZ},
        DescriptionCase{"no_markers", "plain text\r\n", NONE, NO_DIZ},
        DescriptionCase{"empty_file", "", NONE, NO_DIZ},
        DescriptionCase{"binary_inside", BEGIN + std::string("\r\n\x00\x01\x09\xB0\xFF\r\n", 9) + END,
                        std::string("\r\n\x00\x01\x09\xB0\xFF\r\n", 9),
                        std::string(" \r\n \x00\x01\x09\xB0\xFF\r\n", 11)},
        DescriptionCase{"ends_lf_cr", BEGIN + "\nA\n\r", "\r\nA\r\n", " \r\n A\r\n"}),
    [](const testing::TestParamInfo<DescriptionCase>& info) { return info.param.name; });

// 32 bytes come before the tail. The filler is neither zero nor a letter, so it cannot form part
// of a marker.
std::string dos_exe(const std::string& tail) { return "MZ" + std::string(30, '\x01') + tail; }
std::string amiga_exe(const std::string& tail) {
  return std::string("\x00\x00\x03\xF3", 4) + std::string(30, '\x02') + tail;
}
// The tail starts at offset 64: 4 + 40 bytes, the 6-byte block starting with TR, then 14 more.
// Explicit lengths keep the zero bytes, at which a plain literal would end.
std::string dms(const std::string& tail) {
  return "DMS!" + std::string(40, '\x03') + std::string("TR\x00P\x00\x00", 6) +
         std::string(14, '\x04') + tail;
}

// Two zeros end the Amiga text, while the DOS text needs two zeros followed by FL. With three
// zeros the third breaks that match: the first two are lost, the third is kept and the text runs
// to the end of the file. CR and LF each give a line break in the DOS case, hence the doubled
// ones. Literals are split before FL because F would otherwise be read as another hex digit of
// \x00.
INSTANTIATE_TEST_SUITE_P(
    Embedded, Description,
    testing::Values(
        DescriptionCase{"amiga", amiga_exe(std::string("FLIDT\n\x00\x00more", 10)), "T\r\n",
                        " T\r\n"},
        DescriptionCase{"dos_crlf", dos_exe(std::string("FLIDA\r\nB\r\n\x00\x00" "FL", 14)),
                        "A\r\n\r\nB\r\n\r\n", " A\r\n\r\n B\r\n\r\n"},
        DescriptionCase{"dos_three_zeros", dos_exe(std::string("FLIDab\x00\x00\x00" "FLc", 12)),
                        std::string("ab\x00" "FLc\n", 7), std::string(" ab\x00" "FLc\n", 8)},
        DescriptionCase{"dms", dms("Hi\nTop\nTR\xFF"), "Hi\r\nTop\r\n", " Hi\r\nT op\r\n"},
        DescriptionCase{"dos_without_marker", dos_exe("nothing here"), NONE, NO_DIZ}),
    [](const testing::TestParamInfo<DescriptionCase>& info) { return info.param.name; });

// The file is 2 + 5000 + 27000 = 32002 bytes long, so the window opens at offset 5002, right on
// the F of FLID. In FAR.EXE one more filler byte moves the opening to 5003 and the marker loses
// its first letter.
TEST(Embedded, OnlyTheLastWindowIsScanned) {
  Workspace work;
  const std::string description("FLIDhere\x00\x00" "FL", 12);
  // The marker 27000 bytes before the end is the first byte of the window.
  work.write("IN.EXE", "MZ" + std::string(5000, 'x') + description +
                           std::string(27000 - description.size(), 'y'));
  e2e::RunResult run = work.run({"IN.EXE"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(work.read("FILE_ID.DIZ"), "here\n");
  // One byte further back it is out of reach.
  work.write("FAR.EXE", "MZ" + std::string(5000, 'x') + description +
                            std::string(27001 - description.size(), 'y'));
  // The workspace still holds FILE_ID.DIZ from the first run, so this run must also remove the old
  // description when it finds none.
  run = work.run({"FAR.EXE"});
  EXPECT_EQ(run.status, 0);
  EXPECT_FALSE(work.exists("FILE_ID.DIZ"));
}

// With 8 MiB of filler in front, the marker sits 18 bytes before the end, well inside the window.
TEST(Embedded, LargeFileIsScannedFromItsTail) {
  Workspace work;
  std::string big = "MZ" + std::string(8 << 20, '\x01');
  big += std::string("FLIDbig file\r\n\x00\x00" "FL", 18);
  work.write("BIG.EXE", big);
  e2e::RunResult run = work.run({"BIG.EXE"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(work.read("FILE_ID.DIZ"), "big file\r\n\r\n");
}

// The header line is written before the file's content is needed, so it remains when opening
// fails, with no notice below it, and the run reports status 1. The file does hold a description,
// x, which would appear if it could be read.
TEST(Embedded, UnreadableFileInBatchKeepsHeaderOnly) {
  Workspace work;
  work.write("A.EXE", dos_exe(std::string("FLIDx\x00\x00" "FL", 9)));
  work.set_mtime("A.EXE", DATE_951209);
  ASSERT_EQ(::chmod(work.path("A.EXE").c_str(), 0), 0);
  // Root reads files whatever their mode bits say, so the failure can be provoked only as an
  // ordinary user.
  if (!e2e::ordinary_user_available()) GTEST_SKIP() << "no ordinary user to run as";
  e2e::RunOptions options;
  options.environment["TZ"] = "UTC";
  options.ordinaryUser = true;
  e2e::RunResult run = work.run({"-B"}, options);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(work.read("DIR.TXT"), "A.EXE P 951209\n");
}

}  // namespace
