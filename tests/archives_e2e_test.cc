// Archives end to end: ZIP, ARJ, UC2 and LHA in single-file mode with and
// without a destination, archives without a description, hostile names, and
// which of them start no process at all.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "e2e.h"
#include "fixtures.h"
#include "outside_hand.h"

namespace {

using e2e::Workspace;

const std::string DIZ = "Line one\r\nLine two\r\n";
const std::string LF_DIZ = "Line one\nLine two\n";

// No UC2 archiver exists for Linux here: this stand-in for `uc` checks the
// arguments it is given and writes the archive's bytes after its 4-byte
// header as the FILE_ID.DIZ it "extracts".
const char UC_STAND_IN[] =
    "#!/bin/sh\n"
    "[ \"$#\" = 3 ] && [ \"$1\" = e ] && [ \"$3\" = FILE_ID.DIZ ] && [ -f \"$2\" ] || exit 2\n"
    "[ \"$(wc -c < \"$2\")\" -gt 4 ] || exit 1\n"
    "tail -c +5 \"$2\" > FILE_ID.DIZ\n";

void add_uc_stand_in(const Workspace& work) {
  work.write("tools/uc", UC_STAND_IN);
  ASSERT_EQ(::chmod(work.path("tools/uc").c_str(), 0755), 0);
}

e2e::RunOptions with_tools(const Workspace& work, const std::string& cwd = "") {
  e2e::RunOptions options;
  options.cwd = cwd;
  options.replacePath = true;
  options.path = work.path("tools") + ":/usr/bin:/bin";
  options.environment["TZ"] = "UTC";
  return options;
}

// Makes the archive `name` of `kind` in the workspace, holding a FILE_ID.DIZ
// with `diz` when `diz` is not null.
void make_archive(const Workspace& work, const std::string& kind, const std::string& name,
                  const std::string* diz) {
  const std::string path = work.path(name);
  if (kind == "ZIP") {
    std::vector<fixtures::ZipEntry> entries = {{"README", "read me\n"}};
    if (diz) entries.push_back({"FILE_ID.DIZ", *diz});
    fixtures::make_zip(path, entries);
  } else if (kind == "ARJ") {
    std::vector<fixtures::ArchiveFile> files = {{"README", "read me\n"}};
    if (diz) files.push_back({"FILE_ID.DIZ", *diz});
    fixtures::make_dos_arj(path, files);
  } else if (kind == "UC2") {
    // The stand-in archiver finds no description in an archive of 4 bytes.
    work.write(name, "UC2\x1a" + (diz ? *diz : std::string()));
  } else {
    std::vector<fixtures::LhaEntry> entries = {{"README", "read me\n"}};
    if (diz) entries.push_back({"FILE_ID.DIZ", *diz});
    fixtures::make_lha(path, entries);
  }
}

struct SingleCase {
  const char* kind;
  std::string diz;
  // FILE_ID.DIZ without destination, and in the destination.
  std::string here;
  std::string there;
};

void PrintTo(const SingleCase& c, std::ostream* os) { *os << c.kind; }

class ArchiveSingleFile : public testing::TestWithParam<SingleCase> {};

TEST_P(ArchiveSingleFile, WithoutDestination) {
  const SingleCase& c = GetParam();
  Workspace work;
  add_uc_stand_in(work);
  const std::string name = std::string("FOO.") + c.kind;
  make_archive(work, c.kind, name, &c.diz);
  e2e::RunResult run = work.run({name}, with_tools(work));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "\nProcessing: " + name + " ");
  EXPECT_EQ(work.read("FILE_ID.DIZ"), c.here);
  // Nothing but FILE_ID.DIZ is left behind.
  EXPECT_EQ(work.list(), (std::vector<std::string>{"FILE_ID.DIZ", name, "tools"}));
}

TEST_P(ArchiveSingleFile, WithDestination) {
  const SingleCase& c = GetParam();
  Workspace work;
  add_uc_stand_in(work);
  work.make_dir("out");
  const std::string name = std::string("FOO.") + c.kind;
  make_archive(work, c.kind, name, &c.diz);
  e2e::RunResult run = work.run({name, "out"}, with_tools(work));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "\nProcessing: " + name + " ");
  EXPECT_EQ(work.read("out/FILE_ID.DIZ"), c.there);
  EXPECT_FALSE(work.exists("FILE_ID.DIZ"));
  EXPECT_EQ(work.list("out"), std::vector<std::string>{"FILE_ID.DIZ"});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ArchiveSingleFile,
    testing::Values(SingleCase{"ZIP", LF_DIZ, LF_DIZ, LF_DIZ},
                    SingleCase{"ARJ", LF_DIZ, LF_DIZ, LF_DIZ},
                    SingleCase{"UC2", LF_DIZ, LF_DIZ, LF_DIZ},
                    // With a destination the LHA description is copied out,
                    // which gives it CR LF line ends.
                    SingleCase{"LHA", LF_DIZ, LF_DIZ, "Line one\r\nLine two\r\n"}),
    [](const testing::TestParamInfo<SingleCase>& info) { return info.param.kind; });

TEST(ArchiveWithoutDescription, SingleFile) {
  struct {
    const char* kind;
    bool destinationFileLeft;  // the empty placeholder stays, or is gone
  } cases[] = {{"ZIP", true}, {"ARJ", false}, {"UC2", true}, {"LHA", true}};
  for (const auto& c : cases) {
    Workspace work;
    add_uc_stand_in(work);
    work.make_dir("out");
    const std::string name = std::string("BAR.") + c.kind;
    make_archive(work, c.kind, name, nullptr);
    e2e::RunResult run = work.run({name}, with_tools(work));
    EXPECT_EQ(run.status, 0) << c.kind;
    EXPECT_FALSE(work.exists("FILE_ID.DIZ")) << c.kind;
    run = work.run({name, "out"}, with_tools(work));
    EXPECT_EQ(run.status, 0) << c.kind;
    EXPECT_EQ(work.exists("out/FILE_ID.DIZ"), c.destinationFileLeft) << c.kind;
    if (c.destinationFileLeft) {
      EXPECT_EQ(work.read("out/FILE_ID.DIZ"), "") << c.kind;
    }
  }
}

TEST(ArchiveWithoutDescription, StaleDescriptionIsNeverMovedToTheDestination) {
  for (const char* kind : {"ARJ", "UC2"}) {
    Workspace work;
    add_uc_stand_in(work);
    work.make_dir("out");
    work.write("FILE_ID.DIZ", "left from another archive\r\n");
    const std::string name = std::string("BAR.") + kind;
    make_archive(work, kind, name, nullptr);
    e2e::RunResult run = work.run({name, "out"}, with_tools(work));
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(work.read("out/FILE_ID.DIZ"), "left from another archive\r\n") << kind;
  }
}

TEST(Uc2, ArchiverMissing) {
  Workspace work;
  work.write("FOO.UC2", "UC2\x1a" + DIZ);
  e2e::RunOptions options;
  options.replacePath = true;
  options.path = "/usr/bin:/bin";
  e2e::RunResult run = work.run({"FOO.UC2"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "\nProcessing: FOO.UC2 Error: Unable to call UC2.\n");
  EXPECT_FALSE(work.exists("FILE_ID.DIZ"));
}

// ARJ archives are read by naro itself. An `arj` first on PATH, which would
// leave a mark, never runs: not in a batch run, nor in single-file mode with
// or without a destination; and with nothing on PATH the descriptions are
// the same, with no message.
TEST(Arj, NoArjProcessIsStarted) {
  Workspace work;
  work.write("tools/arj", "#!/bin/sh\ntouch " + work.path("arj-ran") + "\nexit 0\n");
  ASSERT_EQ(::chmod(work.path("tools/arj").c_str(), 0755), 0);
  work.make_dir("area");
  work.make_dir("out");
  make_archive(work, "ARJ", "area/A.ARJ", &DIZ);
  make_archive(work, "ARJ", "area/B.ARJ", nullptr);
  for (const std::string& name : work.list("area")) work.set_mtime("area/" + name, 818510400);
  for (bool withPath : {true, false}) {
    SCOPED_TRACE(withPath ? "arj on PATH" : "nothing on PATH");
    e2e::RunOptions options = with_tools(work, "area");
    if (!withPath) options.path = "";
    e2e::RunResult run = work.run({"-B"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "Error: Could not open " + e2e::built_program() +
                           ".TAG\n\nProcessing current working directory\n");
    EXPECT_EQ(work.read("area/DIR.TXT"), "A.ARJ P 951209\n Line one\r\n Line two\r\n"
                                         "B.ARJ P 951209\n File has no FILE_ID.DIZ..\n");
    run = work.run({"A.ARJ"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "\nProcessing: A.ARJ ");
    EXPECT_EQ(work.read("area/FILE_ID.DIZ"), DIZ);
    run = work.run({"A.ARJ", "../out"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(work.read("out/FILE_ID.DIZ"), DIZ);
    EXPECT_EQ(work.list("area"), (std::vector<std::string>{"A.ARJ", "B.ARJ", "DIR.TXT",
                                                           "FILE_ID.DIZ"}));
  }
  EXPECT_FALSE(work.exists("arj-ran"));
}

// Archives the arj program extracted wrongly: members of FILE_ID.DIZ's shape
// that are not it (one too large to extract), two spellings of the name, and
// a member stored without permissions, read by an ordinary user. Each gives
// its FILE_ID.DIZ, the last of several, and nothing else lands anywhere.
TEST(Arj, MembersAreChosenByTheirNames) {
  if (!e2e::ordinary_user_available()) GTEST_SKIP() << "no ordinary user to run as";
  struct Case {
    const char* what;
    std::vector<fixtures::ArchiveFile> files;
    std::string expected;
  };
  const Case cases[] = {
      {"names of the same shape",
       {{"READ_ME.TXT", std::string(2 << 20, 'r')}, {"FILE_ID.BAK", "old\r\n"},
        {"FILE_ID.DIZ", DIZ}, {"FILE_ID.OLD", "older\r\n"}},
       DIZ},
      {"two spellings, the last counts",
       {{"FILE_ID.DIZ", "upper\r\n"}, {"file_id.diz", "lower\r\n"}}, "lower\r\n"},
      {"stored with mode 000", {{"FILE_ID.DIZ", DIZ, 0}}, DIZ},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace work;
    work.make_dir("out");
    fixtures::make_dos_arj(work.path("FOO.ARJ"), c.files);
    e2e::RunOptions options = with_tools(work);
    options.ordinaryUser = true;
    e2e::RunResult run = work.run({"FOO.ARJ"}, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "\nProcessing: FOO.ARJ ");
    EXPECT_EQ(work.read("FILE_ID.DIZ"), c.expected);
    run = work.run({"FOO.ARJ", "out"}, options);
    EXPECT_EQ(work.read("out/FILE_ID.DIZ"), c.expected);
    EXPECT_EQ(work.list(), (std::vector<std::string>{"FILE_ID.DIZ", "FOO.ARJ", "out"}));
    EXPECT_EQ(work.list("out"), std::vector<std::string>{"FILE_ID.DIZ"});
    EXPECT_TRUE(std::filesystem::is_empty(work.temp_dir()));
  }
}

// A current directory deeper than PATH_MAX: the archive is read all the same.
TEST(Arj, CurrentDirectoryDeeperThanPathMax) {
  Workspace work;
  make_archive(work, "ARJ", "FOO.ARJ", &DIZ);
  work.make_dir("area");
  const std::string deep = fixtures::make_deep_dir(work.path("area"), 25);
  ASSERT_GT(deep.size(), static_cast<size_t>(PATH_MAX));
  fixtures::write_deep(deep + "/FOO.ARJ", fixtures::read_file(work.path("FOO.ARJ")));
  e2e::RunResult run = work.run({"FOO.ARJ"}, with_tools(work, deep.substr(work.path("").size() + 1)));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "\nProcessing: FOO.ARJ ");
  EXPECT_EQ(fixtures::read_deep(deep + "/FILE_ID.DIZ"), DIZ);
}

TEST(Zip, InProcessWithoutAnyProgram) {
  Workspace work;
  fixtures::make_zip(work.path("FOO.ZIP"), {{"file_id.diz", DIZ}});
  make_archive(work, "LHA", "FOO.LZH", &DIZ);
  e2e::RunOptions options;
  options.replacePath = true;
  options.path = "";
  for (const char* name : {"FOO.ZIP", "FOO.LZH"}) {
    e2e::RunResult run = work.run({name}, options);
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.err, std::string("\nProcessing: ") + name + " ") << name;
    EXPECT_EQ(work.read("FILE_ID.DIZ"), DIZ) << name;
  }
}

// Deflate and bzip2, the methods of the ZIP archives of the 1990s and after
// that libarchive decodes, in-process with no program on PATH.
TEST(Zip, DeflateAndBzip2InProcess) {
  Workspace work;
  fixtures::make_zip(work.path("DEFLATE.ZIP"), {{"FILE_ID.DIZ", DIZ}});
  work.write("BZIP2.ZIP", fixtures::read_file(NARO_SOURCE_DIR "/tests/fixtures/bzip2_file_id.zip"));
  e2e::RunOptions options;
  options.replacePath = true;
  options.path = work.path("nothing-here");
  struct {
    const char* name;
    std::string diz;
  } cases[] = {{"DEFLATE.ZIP", DIZ}, {"BZIP2.ZIP", "Packed with bzip2 v1.0\r\nA second line of it\r\n"}};
  for (const auto& c : cases) {
    e2e::RunResult run = work.run({c.name}, options);
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.err, std::string("\nProcessing: ") + c.name + " ") << c.name;
    EXPECT_EQ(work.read("FILE_ID.DIZ"), c.diz) << c.name;
  }
}

TEST(Zip, OnlyATopLevelRegularMemberCounts) {
  Workspace work;
  fixtures::make_zip(work.path("SUB.ZIP"), {{"SUB/FILE_ID.DIZ", DIZ}});
  fixtures::make_zip(work.path("LINK.ZIP"), {{"FILE_ID.DIZ", "/etc/passwd", {}, true}});
  for (const char* name : {"SUB.ZIP", "LINK.ZIP"}) {
    e2e::RunResult run = work.run({name});
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_FALSE(work.exists("FILE_ID.DIZ")) << name;
  }
}

TEST(HostileNames, AreJustNames) {
  const std::string names[] = {";touch PWNED;.zip", "$(touch PWNED).arj", "`touch PWNED`.uc2",
                               "-rf x'\" ;.lzh", "a b.zip"};
  const char* kinds[] = {"ZIP", "ARJ", "UC2", "LHA", "ZIP"};
  for (size_t i = 0; i < std::size(names); ++i) {
    Workspace work;
    add_uc_stand_in(work);
    work.make_dir("area");
    make_archive(work, kinds[i], "area/" + names[i], &DIZ);
    e2e::RunResult run = work.run({names[i]}, with_tools(work, "area"));
    EXPECT_EQ(run.status, 0) << names[i];
    EXPECT_EQ(work.read("area/FILE_ID.DIZ"), DIZ) << names[i];
    EXPECT_FALSE(work.exists("PWNED") || work.exists("area/PWNED") || work.exists("tools/PWNED"))
        << names[i];
    std::vector<std::string> left = {names[i], "FILE_ID.DIZ"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(work.list("area"), left) << names[i];
  }
}

TEST(Batch, MixedDirectoryListsEveryKind) {
  Workspace work;
  add_uc_stand_in(work);
  const std::string program = work.install_program("bin/NARO.EXE");
  work.write("bin/NARO.TAG", "Get it at The Board\r\n");
  work.make_dir("area");
  make_archive(work, "ZIP", "area/A.ZIP", &DIZ);
  make_archive(work, "ZIP", "area/B.ZIP", nullptr);
  make_archive(work, "ARJ", "area/C.ARJ", &DIZ);
  // Follows an archive whose description was extracted: it must not inherit it.
  make_archive(work, "ARJ", "area/D.ARJ", nullptr);
  make_archive(work, "UC2", "area/E.UC2", &LF_DIZ);
  make_archive(work, "LHA", "area/F.LZH", &LF_DIZ);
  make_archive(work, "UC2", "area/G.UC2", nullptr);
  make_archive(work, "LHA", "area/H.LZH", nullptr);
  work.write("area/I.TXT", "@BEGIN_FILE_ID.DIZ\r\nText one\r\n@END_FILE_ID.DIZ\r\n");
  work.write("area/J.TXT", "nothing\r\n");
  work.write("area/K.EXE", "MZ" + std::string(100, '\x01') + std::string("FLIDDos\n\0\0FL", 12));
  work.write("area/L.EXE", std::string("\x00\x00\x03\xF3", 4) + "..FLIDAmiga\n\0\0");
  work.write("area/M.DMS", "DMS!" + std::string("TR\0P\0\0", 6) + std::string(14, '-') +
                               "Disk\nTR\xFF");
  work.write("area/N.DAT", std::string("\x01\x02 binary", 9));
  work.write("area/O.EXE", "MZ no marker");
  for (const std::string& name : work.list("area")) work.set_mtime("area/" + name, 818510400);

  e2e::RunOptions options = with_tools(work, "area");
  options.program = program;
  e2e::RunResult run = work.run({"-B"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Using Tag line: 'Get it at The Board'\nFiles to process: 15\n" +
                         std::string(16, '\r'));
  EXPECT_EQ(run.err, "\nProcessing current working directory\n");
  const std::string tag = " Get it at The Board\n";
  const std::string none = " File has no FILE_ID.DIZ..\n";
  EXPECT_EQ(work.read("area/DIR.TXT"),
            "A.ZIP P 951209\n Line one\r\n Line two\r\n" + tag +
            "B.ZIP P 951209\n" + none +
            "C.ARJ P 951209\n Line one\r\n Line two\r\n" + tag +
            "D.ARJ P 951209\n" + none +
            "E.UC2 P 951209\n Line one\r\n Line two\r\n" + tag +
            "F.LZH P 951209\n Line one\r\n Line two\r\n" + tag +
            "G.UC2 P 951209\n" + none +
            "H.LZH P 951209\n" + none +
            "I.TXT P 951209\n \r\n Text one\r\n" + tag +
            "J.TXT P 951209\n" + none +
            "K.EXE P 951209\n Dos\r\n" + tag +
            "L.EXE P 951209\n Amiga\r\n" + tag +
            "M.DMS P 951209\n Disk\r\n" + tag +
            "N.DAT P 951209\n Unsupported File Type.\n"
            "O.EXE P 951209\n" + none);
  // The last description is removed at the end, and no scratch is left.
  EXPECT_EQ(work.list("area").size(), 16u);
  EXPECT_FALSE(work.exists("area/FILE_ID.DIZ"));
}

// Helpers describe files ahead of their turn; what the run shows and writes is
// the same, byte for byte, as when the run describes every file itself (on
// one CPU it has no helpers). The area has every kind, with and without a
// description, and archives whose archiver cannot be called.
TEST(Batch, SameListingWithHelpersAndWithout) {
  if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one CPU: no helpers to compare";
  Workspace work;
  // Nothing on PATH: the UC2 archives cannot be called.
  work.make_dir("tools");
  const std::string program = work.install_program("bin/NARO.EXE");
  work.write("bin/NARO.TAG", "Get it at The Board\r\n");
  work.make_dir("area");
  for (int i = 0; i < 3; ++i) {
    const std::string n = std::to_string(i);
    make_archive(work, "ZIP", "area/A" + n + ".ZIP", &DIZ);
    make_archive(work, "ZIP", "area/B" + n + ".ZIP", nullptr);
    make_archive(work, "ARJ", "area/C" + n + ".ARJ", &DIZ);
    make_archive(work, "ARJ", "area/D" + n + ".ARJ", nullptr);
    make_archive(work, "UC2", "area/E" + n + ".UC2", &LF_DIZ);
    make_archive(work, "LHA", "area/F" + n + ".LZH", &LF_DIZ);
    make_archive(work, "UC2", "area/G" + n + ".UC2", nullptr);
    make_archive(work, "LHA", "area/H" + n + ".LZH", nullptr);
    work.write("area/I" + n + ".TXT", "@BEGIN_FILE_ID.DIZ\r\nText " + n + "\r\n@END_FILE_ID.DIZ\r\n");
    work.write("area/J" + n + ".TXT", "nothing\r\n");
    work.write("area/K" + n + ".EXE", "MZ" + std::string(100, '\x01') + std::string("FLIDDos\n\0\0FL", 12));
    work.write("area/L" + n + ".EXE", std::string("\x00\x00\x03\xF3", 4) + "..FLIDAmiga\n\0\0");
    work.write("area/M" + n + ".DMS", "DMS!" + std::string("TR\0P\0\0", 6) + std::string(14, '-') + "Disk\nTR\xFF");
    work.write("area/N" + n + ".DAT", std::string("\x01\x02 binary", 9));
    fixtures::make_deflate64_zip(work.path("area/O" + n + ".ZIP"), {{"FILE_ID.DIZ", DIZ}});
  }
  for (const std::string& name : work.list("area")) work.set_mtime("area/" + name, 818510400);

  e2e::RunOptions options = with_tools(work, "area");
  options.path = work.path("tools");
  options.program = program;
  e2e::RunResult helped = work.run({"-B"}, options);
  const std::string listing = work.read("area/DIR.TXT");
  options.oneCpu = true;
  e2e::RunResult alone = work.run({"-B"}, options);
  EXPECT_EQ(helped.status, 0);
  EXPECT_EQ(alone.status, 0);
  EXPECT_EQ(helped.out, alone.out);
  EXPECT_EQ(helped.err, alone.err);
  EXPECT_EQ(listing, work.read("area/DIR.TXT"));
  EXPECT_NE(listing.find("E2.UC2 P 951209\n File has no FILE_ID.DIZ..\n"), std::string::npos);
  EXPECT_NE(listing.find("O2.ZIP P 951209\n Line one\r\n Line two\r\n"), std::string::npos);
  std::string unable;
  for (int i = 0; i < 6; ++i) unable += "Error: Unable to call UC2.\n";
  EXPECT_EQ(helped.err, "\nProcessing current working directory\n" + unable);
}

// Deflate64, which no library decodes, is read by naro's own decoder; a
// description over 1 MiB is no description, in every format.
TEST(Batch, LegacyMethodsAndDescriptionsOverTheCap) {
  Workspace work;
  work.make_dir("area");
  const std::string big(1500000, 'b');
  fixtures::make_deflate64_zip(work.path("area/A.ZIP"), {{"FILE_ID.DIZ", DIZ}});
  fixtures::make_zip(work.path("area/B.ZIP"), {{"FILE_ID.DIZ", big}});
  fixtures::make_lha(work.path("area/C.LZH"), {{"FILE_ID.DIZ", big}});
  fixtures::make_dos_arj(work.path("area/D.ARJ"), {{"FILE_ID.DIZ", big}});
  for (const std::string& name : work.list("area")) work.set_mtime("area/" + name, 818510400);
  e2e::RunResult run = work.run({"-B"}, with_tools(work, "area"));
  EXPECT_EQ(run.status, 0);
  const std::string none = " File has no FILE_ID.DIZ..\n";
  EXPECT_EQ(work.read("area/DIR.TXT"), "A.ZIP P 951209\n Line one\r\n Line two\r\n"
                                       "B.ZIP P 951209\n" + none +
                                       "C.LZH P 951209\n" + none +
                                       "D.ARJ P 951209\n" + none);
  EXPECT_EQ(work.list("area").size(), 5u);
}

// A run that is killed while helpers are in the middle of archives that go to
// a program (UC2's) leaves no scratch directory behind: they finish the
// archive they are on, find nobody to hand it to, and remove their scratch
// directories. The first uc run kills naro itself and then goes on as the
// stand-in does.
TEST(Batch, KilledRunLeavesNoScratchDirectory) {
  Workspace work;
  work.make_dir("area");
  for (char name = 'A'; name <= 'L'; ++name)
    make_archive(work, "UC2", std::string("area/") + name + ".UC2", &DIZ);
  work.write("tools/uc", std::string("#!/bin/sh\n") + e2e::ASK_OUTSIDE_HAND +
                             (UC_STAND_IN + std::string("#!/bin/sh\n").size()));
  ASSERT_EQ(::chmod(work.path("tools/uc").c_str(), 0755), 0);
  e2e::OutsideHand hand(work.temp_dir(), [](int request, const std::string&) {
    if (request == 1) ::kill(e2e::running_naro(), SIGKILL);
  });
  e2e::RunOptions options = with_tools(work, "area");
  e2e::RunResult run = work.run({"-B"}, options);
  EXPECT_EQ(run.status, 128 + 9);
  ASSERT_GE(hand.requests(), 1);
  // The helpers outlive naro by the uc runs they are in.
  auto scratch_left = [&work] {
    std::vector<std::string> names = work.list("area");
    for (const auto& entry : std::filesystem::directory_iterator(work.temp_dir()))
      names.push_back(entry.path().filename().string());
    return std::count_if(names.begin(), names.end(), [](const std::string& name) {
      return name.rfind(".naro-", 0) == 0 || name.rfind("naro-", 0) == 0;
    });
  };
  for (int wait = 0; wait < 250 && scratch_left() > 0; ++wait) ::usleep(20000);
  EXPECT_EQ(scratch_left(), 0);
}

}  // namespace
