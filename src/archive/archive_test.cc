#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "archive/arj_reader.h"
#include "archive/lha_reader.h"
#include "archive/member_rules.h"
#include "archive/read_member_test_support.h"
#include "archive/uc2_reader.h"
#include "archive/zip_reader.h"
#include "fixtures.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/scratch.h"
#include "shared_material.h"

namespace naro::archive {
// Failure messages name the status rather than dumping its bytes.
void PrintTo(ArchiveStatus status, std::ostream* os) {
  const char* names[] = {"FOUND", "NOT_FOUND", "CANNOT_RUN", "OUT_OF_RESOURCES", "TIMED_OUT"};
  *os << names[static_cast<int>(status)];
}
}  // namespace naro::archive

namespace naro::archive {

namespace {

using archive::DESCRIPTION_CAP;
using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;

const std::string DESCRIPTION = "Test archive v1.0\r\n  second line\r\n";

// The ways an archive reaches its description. ZIP_DEFLATE64 is a ZIP whose
// member no library decodes, which naro decodes itself.
enum class Kind { ZIP, ZIP_DEFLATE64, LHA, ARJ, UC2 };
const Kind ALL_KINDS[] = {Kind::ZIP, Kind::ZIP_DEFLATE64, Kind::LHA, Kind::ARJ, Kind::UC2};

const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::ZIP: return "zip";
    case Kind::ZIP_DEFLATE64: return "zip, deflate64";
    case Kind::LHA: return "lha";
    case Kind::ARJ: return "arj";
    case Kind::UC2: return "uc2";
  }
  return "?";
}

ArchiveReader format_of(Kind kind) {
  switch (kind) {
    case Kind::ZIP:
    case Kind::ZIP_DEFLATE64:
      return read_zip;
    case Kind::LHA:
      return read_lha;
    case Kind::ARJ:
      return read_arj;
    case Kind::UC2:
      return read_uc2;
  }
  return read_zip;
}

// A UC2 "archive" for the stand-in below: the signature, then the description.
const std::string UC2_SIGNATURE = "UC2\x1a";

void make_archive(Kind kind, const std::string& path, const std::string& description) {
  switch (kind) {
    case Kind::ZIP:
      fixtures::make_zip(path, {{"FILE_ID.DIZ", description}});
      break;
    case Kind::ZIP_DEFLATE64:
      fixtures::make_deflate64_zip(path, {{"FILE_ID.DIZ", description}});
      break;
    case Kind::LHA:
      fixtures::make_lha(path, {{"FILE_ID.DIZ", description}});
      break;
    case Kind::ARJ:
      fixtures::make_dos_arj(path, {{"FILE_ID.DIZ", description}});
      break;
    case Kind::UC2:
      write_file(path, UC2_SIGNATURE + description);
      break;
  }
}

// Every path under root, relative to it, links not followed.
std::set<std::string> tree(const std::string& root) {
  std::set<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    paths.insert(std::filesystem::relative(entry.path(), root).string());
  }
  return paths;
}

// A stand-in for the UC2 archiver, put first on PATH for as long as it lives.
// It records its arguments and working directory beside itself, checks that it
// was asked for FILE_ID.DIZ, and runs `extract` in its working directory; the
// default "extracts" everything after the signature of the file it was given.
class UcStandIn {
 public:
  explicit UcStandIn(const std::string& extract = "tail -c +5 -- \"$2\" > FILE_ID.DIZ")
      : path_("PATH", bin_.path() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")) {
    fixtures::write_logging_script(bin_.file("uc"), bin_.path(),
                                   "[ \"$1\" = e ] && [ \"$3\" = FILE_ID.DIZ ] || exit 2\n" +
                                       extract + "\n");
  }
  std::string args() const { return read_file(bin_.file("args")); }
  std::string cwd() const { return read_file(bin_.file("cwd")); }

 private:
  TempDir bin_;
  fixtures::ScopedEnv path_;
};

// Archives are made in in/; the scratch directories go under tmp/, which is
// $TMPDIR for the test.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(in().c_str(), 0755);
    mkdir(tmp().c_str(), 0755);
  }
  std::string in() const { return dir_.file("in"); }
  std::string tmp() const { return dir_.file("tmp"); }
  std::string input(const std::string& name) const { return in() + "/" + name; }

  // Reads the description of `path` (relative to the current directory or
  // absolute).
  ArchiveStatus read(ArchiveReader format, const std::string& path, std::string& bytes) {
    platform::InputFile::Opened opened = platform::InputFile::open_regular(path);
    if (!opened.file) return ArchiveStatus::NOT_FOUND;
    return read_member(format, *opened.file, path, scratch_, bytes);
  }
  // What is in the scratch directories under $TMPDIR (the fixtures make
  // temporary directories of their own there too).
  std::set<std::string> left_in_scratch() const {
    std::set<std::string> left;
    for (const std::string& path : tree(tmp()))
      if (path.rfind("naro-", 0) == 0 && path.rfind("naro-test-", 0) != 0) left.insert(path);
    return left;
  }

  TempDir dir_;
  fixtures::ScopedEnv tmpdir_{"TMPDIR", dir_.file("tmp")};
  platform::ScratchArea scratch_;
};

TEST_F(ArchiveTest, EveryFormatGivesTheDescriptionAndLeavesNothing) {
  UcStandIn uc;
  for (Kind kind : ALL_KINDS) {
    SCOPED_TRACE(kind_name(kind));
    make_archive(kind, input("ARCHIVE.BIN"), DESCRIPTION);
    std::string bytes;
    EXPECT_EQ(read(format_of(kind), input("ARCHIVE.BIN"), bytes), ArchiveStatus::FOUND);
    EXPECT_EQ(bytes, DESCRIPTION);
    EXPECT_EQ(tree(in()), std::set<std::string>{"ARCHIVE.BIN"});
    for (const std::string& path : left_in_scratch())
      EXPECT_EQ(path.rfind("naro-", 0), 0u) << path;
    EXPECT_LE(left_in_scratch().size(), 1u);
  }
  scratch_.release();
  EXPECT_TRUE(left_in_scratch().empty());
}

TEST_F(ArchiveTest, ArchiveNamesNeverReachAShell) {
  UcStandIn uc;
  const char* names[] = {"with space.zip", ";touch PWNED;", "$(touch PWNED)", "`touch PWNED`",
                         "-o",             "-leading.arj",  "quote'\"s",     "PLAIN", "*"};
  for (Kind kind : ALL_KINDS) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string(kind_name(kind)) + " " + name);
      make_archive(kind, input(name), DESCRIPTION);
      std::string bytes;
      {
        // Relative, as the batch scan passes it, so a leading '-' stays in front.
        fixtures::ScopedCwd cwd(in());
        EXPECT_EQ(read(format_of(kind), name, bytes), ArchiveStatus::FOUND);
      }
      EXPECT_EQ(bytes, DESCRIPTION);
      EXPECT_FALSE(fixtures::exists(input("PWNED")));
      unlink(input(name).c_str());
    }
  }
}

// Only a regular member at the top level, under its stored name; of several,
// the last; one that fails its check or is too large is no description, and
// an earlier one does not stand in for it.
TEST_F(ArchiveTest, ZipTakesTheLastRegularTopLevelMember) {
  using fixtures::ZipEntry;
  using fixtures::ZipMethod;
  ZipEntry link{"FILE_ID.DIZ", "/etc/passwd"};
  link.symlink = true;
  ZipEntry directory{"FILE_ID.DIZ/", ""};
  directory.directory = true;
  const std::string atCap(DESCRIPTION_CAP, 'c');
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    ArchiveStatus expected;
    std::string bytes;
    bool encrypted = false;
  };
  const Case cases[] = {
      {"stored", {{"FILE_ID.DIZ", "stored\r\n", ZipMethod::STORED}}, ArchiveStatus::FOUND,
       "stored\r\n"},
      {"deflated", {{"FILE_ID.DIZ", std::string(3000, 'x')}}, ArchiveStatus::FOUND,
       std::string(3000, 'x')},
      {"lower case", {{"file_id.diz", "lower"}}, ArchiveStatus::FOUND, "lower"},
      {"empty member", {{"FILE_ID.DIZ", ""}}, ArchiveStatus::FOUND, ""},
      {"last of two",
       {{"README.TXT", "readme"}, {"File_Id.Diz", "first"}, {"FILE_ID.DIZ", "second"}},
       ArchiveStatus::FOUND, "second"},
      {"link after the file", {{"FILE_ID.DIZ", "regular"}, link}, ArchiveStatus::FOUND,
       "regular"},
      {"exactly the cap", {{"FILE_ID.DIZ", atCap}}, ArchiveStatus::FOUND, atCap},
      {"one byte over the cap", {{"FILE_ID.DIZ", atCap + "c"}}, ArchiveStatus::NOT_FOUND, ""},
      {"the last over the cap", {{"FILE_ID.DIZ", "small"}, {"FILE_ID.DIZ", atCap + "c"}},
       ArchiveStatus::NOT_FOUND, ""},
      {"only in a subfolder", {{"SUB/FILE_ID.DIZ", "sub"}}, ArchiveStatus::NOT_FOUND, ""},
      {"dos path", {{"SUB\\FILE_ID.DIZ", "sub"}, {"..\\FILE_ID.DIZ", "up"}},
       ArchiveStatus::NOT_FOUND, ""},
      {"only a link", {link}, ArchiveStatus::NOT_FOUND, ""},
      {"only a directory", {directory}, ArchiveStatus::NOT_FOUND, ""},
      {"similar names", {{"FILE_ID.DIZ.BAK", "bak"}, {"XFILE_ID.DIZ", "x"}},
       ArchiveStatus::NOT_FOUND, ""},
      {"no members", {}, ArchiveStatus::NOT_FOUND, ""},
      // Nobody can be asked for the password.
      {"encrypted", {{"FILE_ID.DIZ", "secret text"}}, ArchiveStatus::NOT_FOUND, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string archive = fixtures::make_zip(input("TEST.ZIP"), c.entries, c.encrypted);
    std::string bytes = "left over";
    EXPECT_EQ(read(read_zip, archive, bytes), c.expected);
    EXPECT_TRUE(bytes == c.bytes) << bytes.size();
  }
}

// A member whose stored bytes were changed after packing: its CRC fails.
TEST_F(ArchiveTest, DamagedMembersAreNoDescription) {
  using fixtures::ZipMethod;
  std::string zip = read_file(
      fixtures::make_zip(input("T.ZIP"), {{"FILE_ID.DIZ", "good data", ZipMethod::STORED}}));
  zip[zip.find("good")] = 'G';
  std::string old = read_file(fixtures::make_deflate64_zip(input("O.ZIP"), {{"FILE_ID.DIZ", "good data"}}));
  old[old.find("good")] = 'G';
  std::string lha = read_file(fixtures::make_lha(input("T.LZH"), {{"FILE_ID.DIZ", "good data"}}));
  lha[lha.find("good")] = 'G';
  // liblhasa strips what MacLHA puts before the data, so it checks the member.
  fixtures::LhaEntry macEntry{"FILE_ID.DIZ", "good data", "-lh0-", 1};
  macEntry.os = 'm';
  std::string mac = read_file(fixtures::make_lha(input("M.LZH"), {macEntry}));
  mac[mac.find("good")] = 'G';
  for (const auto& [format, bytes] :
       {std::pair{&read_zip, zip}, {&read_zip, old}, {&read_lha, lha}, {&read_lha, mac}}) {
    write_file(input("BAD"), bytes);
    std::string got;
    EXPECT_EQ(read(format, input("BAD"), got), ArchiveStatus::NOT_FOUND);
    EXPECT_EQ(got, "");
  }
}

// An earlier description member whose data cannot be inflated at all does
// not hide the last, which is the one that counts.
TEST_F(ArchiveTest, ZipUndecodableEarlierMemberDoesNotHideTheLast) {
  std::string zip = read_file(fixtures::make_zip(
      input("T.ZIP"), {{"FILE_ID.DIZ", std::string(4000, 'a')}, {"FILE_ID.DIZ", "the last"}}));
  // The first member's deflate data begin after its local header: block type
  // 3 does not exist.
  const size_t nameLength = static_cast<uint8_t>(zip[26]) | static_cast<uint8_t>(zip[27]) << 8;
  const size_t extraLength = static_cast<uint8_t>(zip[28]) | static_cast<uint8_t>(zip[29]) << 8;
  zip[30 + nameLength + extraLength] = '\xff';
  write_file(input("T.ZIP"), zip);
  std::string bytes;
  EXPECT_EQ(read(read_zip, input("T.ZIP"), bytes), ArchiveStatus::FOUND);
  EXPECT_EQ(bytes, "the last");
}

TEST_F(ArchiveTest, UnreadableArchivesAreNotFound) {
  std::string zip = read_file(fixtures::make_zip(input("T.ZIP"), {{"FILE_ID.DIZ", DESCRIPTION}}));
  std::string lha = read_file(fixtures::make_lha(input("T.LZH"), {{"FILE_ID.DIZ", DESCRIPTION}}));
  write_file(input("GARBAGE"), "PK\x03\x04 -lh0- no archive at all");
  struct Case {
    ArchiveReader format;
    std::string bytes;
  };
  const Case cases[] = {
      {read_zip, zip.substr(0, zip.size() - 10)},
      {read_lha, lha.substr(0, lha.size() - 10)},
      {read_zip, read_file(input("GARBAGE"))},
      {read_lha, read_file(input("GARBAGE"))},
      {read_zip, ""},
      {read_lha, ""},
  };
  for (const Case& c : cases) {
    write_file(input("BROKEN"), c.bytes);
    std::string bytes;
    EXPECT_EQ(read(c.format, input("BROKEN"), bytes), ArchiveStatus::NOT_FOUND);
  }
}

// Deflate64 members are chosen by the same rules as the others.
TEST_F(ArchiveTest, Deflate64MembersFollowTheSharedRules) {
  struct Case {
    const char* what;
    std::vector<fixtures::ArchiveFile> members;
    ArchiveStatus expected;
    std::string bytes;
  };
  const Case cases[] = {
      {"upper case", {{"README.TXT", "r"}, {"FILE_ID.DIZ", DESCRIPTION}}, ArchiveStatus::FOUND,
       DESCRIPTION},
      {"lower case", {{"file_id.diz", DESCRIPTION}}, ArchiveStatus::FOUND, DESCRIPTION},
      {"beside a subfolder's", {{"SUB/FILE_ID.DIZ", "sub"}, {"File_Id.Diz", DESCRIPTION}},
       ArchiveStatus::FOUND, DESCRIPTION},
      {"the last of two spellings", {{"file_id.diz", "first"}, {"FILE_ID.DIZ", "second"}},
       ArchiveStatus::FOUND, "second"},
      {"name given twice", {{"FILE_ID.DIZ", "first"}, {"FILE_ID.DIZ", "second"}},
       ArchiveStatus::FOUND, "second"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::make_deflate64_zip(input("OLD.ZIP"), c.members);
    std::string bytes;
    EXPECT_EQ(read(read_zip, input("OLD.ZIP"), bytes), c.expected);
    EXPECT_TRUE(bytes == c.bytes) << bytes.size();
  }
}

// With nothing on PATH the in-process readers still work, and the UC2 reader
// says that its program could not be started.
TEST_F(ArchiveTest, OnlyUc2NeedsAProgram) {
  UcStandIn uc;
  for (Kind kind : ALL_KINDS) make_archive(kind, input(kind_name(kind)), DESCRIPTION);
  for (const char* path : {"", "/nonexistent", ".:bin"}) {
    fixtures::ScopedEnv env("PATH", path);
    for (Kind kind : ALL_KINDS) {
      SCOPED_TRACE(std::string(kind_name(kind)) + " PATH=" + path);
      bool inProcess = kind != Kind::UC2;
      std::string bytes;
      EXPECT_EQ(read(format_of(kind), input(kind_name(kind)), bytes),
                inProcess ? ArchiveStatus::FOUND : ArchiveStatus::CANNOT_RUN);
    }
  }
}

TEST_F(ArchiveTest, LhaTakesTheLastRegularTopLevelMember) {
  using fixtures::LhaEntry;
  LhaEntry level1{"FILE_ID.DIZ", "level one", "-lh0-", 1};
  LhaEntry link{"FILE_ID.DIZ|/etc/passwd", "", "-lhd-", 1, 0120777};
  LhaEntry device{"FILE_ID.DIZ", "", "-lh0-", 1, 020644};
  LhaEntry unixFile{"FILE_ID.DIZ", "unix", "-lh0-", 1, 0100644};
  LhaEntry macFile{"FILE_ID.DIZ", "mac", "-lh0-", 1};
  macFile.os = 'm';
  struct Case {
    const char* what;
    std::vector<LhaEntry> entries;
    ArchiveStatus expected;
    std::string bytes;
  };
  const Case cases[] = {
      {"level 0", {{"FILE_ID.DIZ", "level zero"}}, ArchiveStatus::FOUND, "level zero"},
      {"level 1", {level1}, ArchiveStatus::FOUND, "level one"},
      {"unix file", {unixFile}, ArchiveStatus::FOUND, "unix"},
      {"made by MacLHA", {{"README", "r"}, macFile}, ArchiveStatus::FOUND, "mac"},
      {"lower case", {{"file_id.diz", "lower"}}, ArchiveStatus::FOUND, "lower"},
      {"after other members", {{"README", "r"}, {"SUB\\FILE_ID.DIZ", "s"}, {"FILE_ID.DIZ", "top"}},
       ArchiveStatus::FOUND, "top"},
      {"last of two", {{"FILE_ID.DIZ", "first"}, {"file_id.diz", "second"}},
       ArchiveStatus::FOUND, "second"},
      {"link after the file", {{"FILE_ID.DIZ", "file"}, link}, ArchiveStatus::FOUND, "file"},
      {"only in a subfolder", {{"SUB\\FILE_ID.DIZ", "sub"}}, ArchiveStatus::NOT_FOUND, ""},
      // liblhasa tidies these to FILE_ID.DIZ; as stored they are not at the top.
      {"parent directory", {{"..\\FILE_ID.DIZ", "up"}}, ArchiveStatus::NOT_FOUND, ""},
      {"down and up", {{"SUB/../FILE_ID.DIZ", "sneaky"}}, ArchiveStatus::NOT_FOUND, ""},
      {"absolute", {{"\\abs\\FILE_ID.DIZ", "absolute"}}, ArchiveStatus::NOT_FOUND, ""},
      {"only a directory", {{"FILE_ID.DIZ\\", "", "-lhd-"}}, ArchiveStatus::NOT_FOUND, ""},
      {"only a link", {link}, ArchiveStatus::NOT_FOUND, ""},
      {"only a device", {device}, ArchiveStatus::NOT_FOUND, ""},
      {"unknown method", {{"FILE_ID.DIZ", "", "-xx9-"}}, ArchiveStatus::NOT_FOUND, ""},
      {"over the cap", {{"FILE_ID.DIZ", std::string(DESCRIPTION_CAP + 1, 'b')}},
       ArchiveStatus::NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string archive = fixtures::make_lha(input("TEST.LZH"), c.entries);
    std::string bytes;
    EXPECT_EQ(read(read_lha, archive, bytes), c.expected);
    EXPECT_TRUE(bytes == c.bytes) << bytes.size();
  }
}

TEST_F(ArchiveTest, LhaDecodesACompressedMember) {
  // Made by an LHA packer with -lh5-: 103 bytes packed into 69.
  std::string archive = NARO_SOURCE_DIR "/tests/fixtures/lh5_file_id.lzh";
  ASSERT_EQ(read_file(archive).substr(2, 5), "-lh5-");
  std::string bytes;
  EXPECT_EQ(read(read_lha, archive, bytes), ArchiveStatus::FOUND);
  EXPECT_EQ(bytes,
            "Sample archive ........ v1.0\r\n"
            "A description packed with -lh5-,\r\n"
            "packed with -lh5-, packed with -lh5-.\r\n");
}

TEST(DosArjFixture, HasTheDosSignatureAndStillExtracts) {
  TempDir dir;
  fixtures::make_dos_arj(dir.file("T.ARJ"), {{"FILE_ID.DIZ", "dos"}});
  std::string head = read_file(dir.file("T.ARJ")).substr(0, 8);
  EXPECT_EQ(head.substr(0, 2), "\x60\xEA");
  EXPECT_EQ(head.substr(3), std::string("\x00\x1E\x06\x01\x00", 5));
  platform::ProcessOptions options;
  options.workingDir = dir.path();
  platform::ProcessResult test = platform::run_program({"arj", "t", "T.ARJ"}, options);
  EXPECT_TRUE(test.started);
  EXPECT_EQ(test.exitStatus, 0);
}

TEST_F(ArchiveTest, ArjTakesTopLevelMemberInAnyCase) {
  struct Case {
    const char* what;
    std::vector<fixtures::ArchiveFile> files;
    ArchiveStatus expected;
    std::string bytes;
  };
  const Case cases[] = {
      {"lower case", {{"file_id.diz", "lower"}}, ArchiveStatus::FOUND, "lower"},
      {"mixed case beside others", {{"README", "r"}, {"File_Id.Diz", "mixed"}},
       ArchiveStatus::FOUND, "mixed"},
      {"top level and subfolder", {{"SUB/FILE_ID.DIZ", "sub"}, {"FILE_ID.DIZ", "top"}},
       ArchiveStatus::FOUND, "top"},
      {"only in a subfolder", {{"SUB/FILE_ID.DIZ", "sub"}}, ArchiveStatus::NOT_FOUND, ""},
      {"same shape, other name", {{"NOTE_ME.TXT", "note"}}, ArchiveStatus::NOT_FOUND, ""},
      {"over the cap", {{"FILE_ID.DIZ", std::string(DESCRIPTION_CAP + 1, 'b')}},
       ArchiveStatus::NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::make_dos_arj(input("TEST.ARJ"), c.files);
    std::string bytes;
    EXPECT_EQ(read(read_arj, input("TEST.ARJ"), bytes), c.expected);
    EXPECT_TRUE(bytes == c.bytes) << bytes.size();
  }
}

// The archiver programs share one private scratch directory under $TMPDIR,
// emptied after every archive, so that one archive's description is never
// taken for the next one's; it goes with its owner.
TEST_F(ArchiveTest, ProgramsRunInOnePrivateScratchDirectory) {
  UcStandIn uc;
  make_archive(Kind::UC2, input("WITH.UC2"), DESCRIPTION);
  make_archive(Kind::UC2, input("EMPTY.UC2"), "");
  struct Step {
    const char* archive;
    std::string bytes;
  } steps[] = {{"WITH.UC2", DESCRIPTION}, {"EMPTY.UC2", ""}, {"WITH.UC2", DESCRIPTION}};
  std::set<std::string> first;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.archive);
    std::string bytes;
    EXPECT_EQ(read(read_uc2, input(step.archive), bytes), ArchiveStatus::FOUND);
    EXPECT_EQ(bytes, step.bytes);
    std::set<std::string> now = left_in_scratch();
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now.begin()->rfind("naro-", 0), 0u) << *now.begin();
    if (first.empty()) first = now;
    EXPECT_EQ(now, first);
  }
  EXPECT_EQ(uc.args(), "e|ARCHIVE.UC2|FILE_ID.DIZ|");
  EXPECT_EQ(uc.cwd(), tmp() + "/" + *first.begin() + "\n");
  scratch_.release();
  EXPECT_TRUE(left_in_scratch().empty());
}

// A $TMPDIR that cannot be used is passed over for /tmp.
TEST_F(ArchiveTest, UnusableTmpdirFallsBackToTmp) {
  UcStandIn uc;
  make_archive(Kind::UC2, input("A.UC2"), DESCRIPTION);
  fixtures::ScopedEnv tmpdir("TMPDIR", dir_.file("does-not-exist"));
  platform::ScratchArea scratch;
  const std::string path = scratch.path();
  EXPECT_EQ(path.rfind("/tmp/naro-", 0), 0u) << path;
  std::string bytes;
  auto opened = platform::InputFile::open_regular(input("A.UC2"));
  EXPECT_EQ(read_member(read_uc2, *opened.file, input("A.UC2"), scratch, bytes),
            ArchiveStatus::FOUND);
  EXPECT_EQ(bytes, DESCRIPTION);
  scratch.release();
  EXPECT_FALSE(fixtures::exists(path));
}

// A program cut at its time limit gives no description, and the archive is
// not given to a program again: uc2, which may otherwise be run a second time
// for the same archive, is started once.
TEST_F(ArchiveTest, TimeLimitIsFinal) {
  make_archive(Kind::UC2, input("HUNG.UC2"), DESCRIPTION);
  scratch_.limit_programs(300);
  for (const char* program : {"uc", "uc2"}) {
    SCOPED_TRACE(program);
    TempDir bin;
    fixtures::ScopedEnv path("PATH", bin.path() + ":/usr/bin:/bin");
    fixtures::write_logging_script(bin.file(program), bin.path(),
                                   "echo started >> \"$log/starts\"\nexec sleep 30\n");
    std::string bytes;
    EXPECT_EQ(read(read_uc2, input("HUNG.UC2"), bytes), ArchiveStatus::TIMED_OUT);
    EXPECT_EQ(bytes, "");
    EXPECT_EQ(read_file(bin.file("starts")), "started\n");
    EXPECT_LE(left_in_scratch().size(), 1u);
  }
}

TEST_F(ArchiveTest, Uc2ResultMustBeAPlainFileWithinTheCap) {
  std::string precious = dir_.file("precious");
  write_file(precious, "keep me");
  struct Case {
    const char* what;
    std::string extract;
    ArchiveStatus expected;
    std::string bytes;
  };
  const Case cases[] = {
      {"lower-case name", "echo lower > file_id.diz", ArchiveStatus::FOUND, "lower\n"},
      // A program that fails or is killed may have written half the file.
      {"exits 1", "echo text > FILE_ID.DIZ; exit 1", ArchiveStatus::NOT_FOUND, ""},
      {"exits 2", "echo text > FILE_ID.DIZ; exit 2", ArchiveStatus::NOT_FOUND, ""},
      {"kills itself", "echo text > FILE_ID.DIZ; kill -KILL $$", ArchiveStatus::NOT_FOUND, ""},
      {"ended by SIGTERM", "echo text > FILE_ID.DIZ; kill -TERM $$", ArchiveStatus::NOT_FOUND, ""},
      // Root reads a file without permissions; another user cannot, and it
      // is no description. Either way the locked subdirectory is removed.
      {"no permissions, in a locked subdirectory",
       "echo locked > FILE_ID.DIZ; chmod 0 FILE_ID.DIZ; mkdir d; touch d/x; chmod 0 d",
       ::geteuid() == 0 ? ArchiveStatus::FOUND : ArchiveStatus::NOT_FOUND,
       ::geteuid() == 0 ? "locked\n" : ""},
      {"a locked subdirectory", "echo open > FILE_ID.DIZ; mkdir d; touch d/x; chmod 0 d",
       ArchiveStatus::FOUND, "open\n"},
      {"nothing written", "exit 0", ArchiveStatus::NOT_FOUND, ""},
      {"a symbolic link", "ln -s " + precious + " FILE_ID.DIZ", ArchiveStatus::NOT_FOUND, ""},
      {"a hard link", "ln " + precious + " FILE_ID.DIZ", ArchiveStatus::NOT_FOUND, ""},
      {"a directory", "mkdir FILE_ID.DIZ", ArchiveStatus::NOT_FOUND, ""},
      // Stopped by the file-size limit a little past the cap.
      {"a bomb", "head -c 1073741824 /dev/zero > FILE_ID.DIZ", ArchiveStatus::NOT_FOUND, ""},
  };
  make_archive(Kind::UC2, input("ARCHIVE.UC2"), DESCRIPTION);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UcStandIn uc(c.extract);
    std::string bytes;
    EXPECT_EQ(read(read_uc2, input("ARCHIVE.UC2"), bytes), c.expected);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(read_file(precious), "keep me");
    EXPECT_LE(left_in_scratch().size(), 1u);  // the scratch directory, emptied
  }
}

// Every member of the real LHA and LArc archives of the corpus decodes to the
// bytes that lhasa extracts.
TEST(LhaCorpus, DecodesLikeLhasa) {
  const std::string corpus = fixtures::SHARED_DIR + "/corpus/lha";
  NARO_NEED_SHARED(std::filesystem::is_directory(corpus), "the corpus at " + corpus);
  if (platform::find_program("lhasa").empty()) GTEST_SKIP() << "no lhasa";
  int members = 0;
  for (const auto& file : std::filesystem::directory_iterator(corpus)) {
    std::string archive = std::filesystem::absolute(file.path()).string();
    SCOPED_TRACE(archive);
    TempDir reference;
    platform::ProcessOptions options;
    options.workingDir = reference.path();
    ASSERT_TRUE(platform::run_program({"lhasa", "xf", archive}, options).started);

    auto opened = platform::InputFile::open_regular(archive);
    ASSERT_TRUE(opened.file);
    std::vector<std::string> paths;
    std::string unused;
    archive::decode_lha_member(
        *opened.file,
        [&](const archive::LhaMember& m) {
          if (m.regularFile) paths.push_back(m.libraryPath);
          return false;
        },
        unused);
    for (const std::string& path : paths) {
      SCOPED_TRACE(path);
      std::string decoded;
      auto isThis = [&](const archive::LhaMember& m) { return m.libraryPath == path; };
      EXPECT_EQ(archive::decode_lha_member(*opened.file, isThis, decoded),
                archive::DecodeStatus::DECODED);
      EXPECT_EQ(decoded, read_file(reference.file(path)));
      ++members;
    }
  }
  EXPECT_GT(members, 0);
}

}  // namespace

}  // namespace naro::archive
