/*
 * Runs the archive code end to end: a helper builds a small archive of each kind,
 * extract_description or read_description is called on it, and the result code, the description's
 * bytes and the directory tree left behind are compared with what is expected. Most tests share
 * one fixture, which gives each test a temporary directory with in/ for archives and out/ for
 * results. Loops reuse the same result path, so each round unlinks it before the next. The ARJ and
 * unzip cases call the machine's own programs, while uc is a shell script that a helper puts on
 * PATH.
 */
#include "platform/archive.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "fixtures.h"
#include "platform/archive_internal.h"
#include "platform/process.h"

namespace platform {
// Failure messages name the result rather than dumping its bytes.
void PrintTo(ArchiveResult result, std::ostream* os) {
  // The strings are indexed by the enumerator's value, so they must stand in the order of the
  // enum. GoogleTest finds PrintTo through the namespace of its argument, which is why the
  // function is in platform and not in the anonymous namespace below.
  const char* names[] = {"EXTRACTED", "NOT_FOUND", "CANNOT_RUN", "WRITE_FAILED"};
  *os << names[static_cast<int>(result)];
}
}  // namespace platform

namespace {

using fixtures::exists;
using fixtures::read_file;
using fixtures::TempDir;
using fixtures::write_file;
using platform::ArchiveFormat;
using platform::ArchiveResult;
using platform::extract_description;

// The CR LF pairs and the two leading spaces are deliberate content: a reader that translated line
// ends or trimmed lines would fail the byte comparison. It is 34 bytes long (17 + 2 + 13 + 2).
const std::string DESCRIPTION = "Test archive v1.0\r\n  second line\r\n";

// The ways an archive reaches its description. ZIP_UNZIP is a ZIP whose member
// libarchive cannot decode, so it goes to the unzip fallback.
enum class Kind { ZIP, ZIP_UNZIP, LHA, ARJ, UC2 };
// The loops over kinds run from this array, so a new Kind is tested only once it is listed here as
// well as in the switches of kind_name, format_of and make_archive.
const Kind ALL_KINDS[] = {Kind::ZIP, Kind::ZIP_UNZIP, Kind::LHA, Kind::ARJ, Kind::UC2};

// Labels the traces of failing checks. One test also uses the strings as file names in in/, so
// they have to stay distinct and free of '/'.
const char* kind_name(Kind kind) {
  switch (kind) {
    case Kind::ZIP: return "zip";
    case Kind::ZIP_UNZIP: return "zip via unzip";
    case Kind::LHA: return "lha";
    case Kind::ARJ: return "arj";
    case Kind::UC2: return "uc2";
  }
  return "?";
}

// Both ZIP kinds ask for the same format: the caller never chooses the unzip fallback, the ZIP
// reader has to arrive at it by itself.
ArchiveFormat format_of(Kind kind) {
  switch (kind) {
    case Kind::ZIP:
    case Kind::ZIP_UNZIP: return ArchiveFormat::ZIP;
    case Kind::LHA: return ArchiveFormat::LHA;
    case Kind::ARJ: return ArchiveFormat::ARJ;
    case Kind::UC2: return ArchiveFormat::UC2;
  }
  return ArchiveFormat::ZIP;
}

// A UC2 "archive" for the stand-in below: the signature, then the description.
const std::string UC2_SIGNATURE = "UC2\x1a";

// Writes an archive with FILE_ID.DIZ as its one member, in the way each kind needs. A kind without
// a case here would write nothing, and the test would go on with whatever stood at the path
// before.
void make_archive(Kind kind, const std::string& path, const std::string& description) {
  switch (kind) {
    case Kind::ZIP:
      fixtures::make_zip(path, {{"FILE_ID.DIZ", description}});
      break;
    case Kind::ZIP_UNZIP:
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
  // Directories and hidden names are listed too, so a scratch directory left behind shows up as an
  // extra entry. Comparing whole sets catches both a missing file and a stray one.
  std::set<std::string> paths;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    paths.insert(std::filesystem::relative(entry.path(), root).string());
  }
  return paths;
}

// Uses lstat so that a symbolic link counts as a link; stat would follow it and report the type of
// its target.
bool is_regular(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// A stand-in for the UC2 archiver, put first on PATH for as long as it lives.
// It records its arguments and working directory beside itself, checks that it
// was asked for FILE_ID.DIZ, and runs `extract` in its working directory; the
// default "extracts" everything after the signature of the file it was given.
class UcStandIn {
 public:
  // The default command skips the signature: it is 4 bytes long, so tail starts its output at byte
  // 5. The script's directory goes in front of the old PATH instead of replacing it, because the
  // script needs tail and the other kinds need their own programs.
  explicit UcStandIn(const std::string& extract = "tail -c +5 -- \"$2\" > FILE_ID.DIZ")
      : path_("PATH", bin_.path() + ":" + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin")) {
    std::string script = bin_.file("uc");
    // Arguments and working directory are logged before the check, so they can be read even when
    // the check fails. A wrong command or member name exits with 2 before `extract` runs; nothing
    // is then left in the working directory, and the caller reports NOT_FOUND.
    write_file(script,
               "#!/bin/sh\n"
               "log=" + bin_.path() + "\n"
               "for arg in \"$@\"; do printf '%s|' \"$arg\"; done > \"$log/args\"\n"
               "pwd > \"$log/cwd\"\n"
               "[ \"$1\" = e ] && [ \"$3\" = FILE_ID.DIZ ] || exit 2\n" +
                   extract + "\n");
    // A script can be started by name only with execute permission, which write_file is not asked
    // for.
    chmod(script.c_str(), 0755);
  }
  // Each argument is followed by '|', so the text shows where one ends and the next begins: three
  // arguments give three bars, and an argument with a space in it stays recognisable.
  std::string args() const { return read_file(bin_.file("args")); }
  // The text ends with the newline that pwd prints, so compare its beginning, not the whole.
  std::string cwd() const { return read_file(bin_.file("cwd")); }

 private:
  // Must be declared before path_: members are initialised in this order, and the constructor
  // builds the new PATH from bin_.path(). Destruction runs the other way round, so path_ goes
  // before the directory that PATH names.
  TempDir bin_;
  fixtures::ScopedEnv path_;
};

// GoogleTest makes a new fixture object for every TEST_F, so dir_ is a new directory each time and
// no test sees another's files.
class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdir(in().c_str(), 0755);
    mkdir(out().c_str(), 0755);
  }
  // Archives are made in in/ and extracted into out/.
  std::string in() const { return dir_.file("in"); }
  // The trailing slash is needed: the writers put the target directory and the file name together
  // without adding a separator, so "out" would give "outFILE_ID.DIZ".
  std::string out() const { return dir_.file("out") + "/"; }
  std::string input(const std::string& name) const { return in() + "/" + name; }
  std::string result() const { return out() + "FILE_ID.DIZ"; }

  TempDir dir_;
};

// Tries both ways of naming the target, five kinds times two. An empty target means the current
// directory, so for that half the process moves into out/ for the length of the call. The tree is
// taken from the root of the temporary directory, so a file left in in/ would be noticed as well.
TEST_F(ArchiveTest, EveryFormatExtractsIntoCurrentOrGivenDirectory) {
  UcStandIn uc;
  for (Kind kind : ALL_KINDS) {
    for (bool intoCwd : {true, false}) {
      SCOPED_TRACE(std::string(kind_name(kind)) + (intoCwd ? " into cwd" : " into dir"));
      std::string archive = input("ARCHIVE.BIN");
      make_archive(kind, archive, DESCRIPTION);
      ArchiveResult got;
      if (intoCwd) {
        fixtures::ScopedCwd cwd(out());
        got = extract_description(format_of(kind), archive, "");
      } else {
        got = extract_description(format_of(kind), archive, out());
      }
      EXPECT_EQ(got, ArchiveResult::EXTRACTED);
      EXPECT_EQ(read_file(result()), DESCRIPTION);
      // No scratch directory, nothing else left behind.
      EXPECT_EQ(tree(dir_.path()), (std::set<std::string>{"in", "in/ARCHIVE.BIN", "out",
                                                           "out/FILE_ID.DIZ"}));
      // Without this a later round that wrote nothing could still pass on this round's file.
      unlink(result().c_str());
    }
  }
}

// Each name would do something if it were pasted into a command line: run touch, break the
// quoting, or be read as an option, as "-o" would. Success means that the name reached the reader,
// or the link made for a program, as plain data.
TEST_F(ArchiveTest, ArchiveNamesNeverReachAShell) {
  UcStandIn uc;
  const char* names[] = {"with space.zip", ";touch PWNED;", "$(touch PWNED)", "`touch PWNED`",
                         "-o",             "-leading.arj",  "quote'\"s",     "PLAIN"};
  for (Kind kind : ALL_KINDS) {
    for (const char* name : names) {
      SCOPED_TRACE(std::string(kind_name(kind)) + " " + name);
      make_archive(kind, input(name), DESCRIPTION);
      {
        // Relative, as the batch scan passes it, so a leading '-' stays in front.
        fixtures::ScopedCwd cwd(in());
        EXPECT_EQ(extract_description(format_of(kind), name, out()), ArchiveResult::EXTRACTED);
      }
      EXPECT_EQ(read_file(result()), DESCRIPTION);
      EXPECT_EQ(tree(out()), std::set<std::string>{"FILE_ID.DIZ"});
      EXPECT_FALSE(exists(input("PWNED")));
      unlink(result().c_str());
      // The name is different in every round, so the archive has to be removed too; otherwise in/
      // would fill up with the earlier ones.
      unlink(input(name).c_str());
    }
  }
}

// Covers what may already stand at the target. A write through the link would change `precious`,
// and a write through the dangling link would create `nowhere`, so both are checked after each
// call. The old result is unlinked first because symlink fails when the name exists.
TEST_F(ArchiveTest, ExistingDescriptionIsReplacedNeverWrittenThrough) {
  UcStandIn uc;
  std::string precious = dir_.file("precious");
  std::string nowhere = dir_.file("nowhere");
  for (Kind kind : ALL_KINDS) {
    for (const char* before : {"file", "link", "dangling link"}) {
      SCOPED_TRACE(std::string(kind_name(kind)) + ", " + before);
      write_file(precious, "keep me");
      unlink(result().c_str());
      if (std::string(before) == "file") write_file(result(), "an older, longer description");
      if (std::string(before) == "link") {
        ASSERT_EQ(symlink(precious.c_str(), result().c_str()), 0);
      }
      if (std::string(before) == "dangling link") {
        ASSERT_EQ(symlink(nowhere.c_str(), result().c_str()), 0);
      }
      make_archive(kind, input("ARCHIVE.BIN"), DESCRIPTION);

      EXPECT_EQ(extract_description(format_of(kind), input("ARCHIVE.BIN"), out()),
                ArchiveResult::EXTRACTED);
      // Reading the file back would follow a link and could still give the right bytes, so the
      // type is checked separately.
      EXPECT_TRUE(is_regular(result()));
      EXPECT_EQ(read_file(result()), DESCRIPTION);
      EXPECT_EQ(read_file(precious), "keep me");
      EXPECT_FALSE(exists(nowhere));
    }
  }
}

TEST_F(ArchiveTest, ZipTakesFirstRegularTopLevelMember) {
  using fixtures::ZipEntry;
  using fixtures::ZipMethod;
  // A ZIP archive stores a symbolic link as a member whose data is the link's target, so the
  // second field here is where the link points.
  ZipEntry link{"FILE_ID.DIZ", "/etc/passwd"};
  link.symlink = true;
  ZipEntry directory{"FILE_ID.DIZ/", ""};
  directory.directory = true;
  struct Case {
    const char* what;
    std::vector<ZipEntry> entries;
    ArchiveResult expected;
    std::string bytes;
    bool encrypted = false;
  };
  // "first of two" shows that the order in the archive decides, not the spelling: File_Id.Diz
  // comes first and wins over the exact FILE_ID.DIZ after it. The link case shows that a member of
  // the wrong type is passed over and does not end the search.
  const Case cases[] = {
      {"stored", {{"FILE_ID.DIZ", "stored\r\n", ZipMethod::STORED}}, ArchiveResult::EXTRACTED,
       "stored\r\n"},
      {"deflated", {{"FILE_ID.DIZ", std::string(3000, 'x')}}, ArchiveResult::EXTRACTED,
       std::string(3000, 'x')},
      {"lower case", {{"file_id.diz", "lower"}}, ArchiveResult::EXTRACTED, "lower"},
      {"empty member", {{"FILE_ID.DIZ", ""}}, ArchiveResult::EXTRACTED, ""},
      {"first of two",
       {{"README.TXT", "readme"}, {"File_Id.Diz", "first"}, {"FILE_ID.DIZ", "second"}},
       ArchiveResult::EXTRACTED, "first"},
      {"link before the file", {link, {"FILE_ID.DIZ", "regular"}}, ArchiveResult::EXTRACTED,
       "regular"},
      {"only in a subfolder", {{"SUB/FILE_ID.DIZ", "sub"}}, ArchiveResult::NOT_FOUND, ""},
      {"only a link", {link}, ArchiveResult::NOT_FOUND, ""},
      {"only a directory", {directory}, ArchiveResult::NOT_FOUND, ""},
      {"similar names", {{"FILE_ID.DIZ.BAK", "bak"}, {"XFILE_ID.DIZ", "x"}},
       ArchiveResult::NOT_FOUND, ""},
      {"no members", {}, ArchiveResult::NOT_FOUND, ""},
      // Nobody can be asked for the password.
      {"encrypted", {{"FILE_ID.DIZ", "secret text"}}, ArchiveResult::NOT_FOUND, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string archive = fixtures::make_zip(input("TEST.ZIP"), c.entries, c.encrypted);
    EXPECT_EQ(extract_description(ArchiveFormat::ZIP, archive, out()), c.expected);
    // Tells an empty description from none at all. Both read back as "", as the "empty member" and
    // "no members" cases expect, and only the first leaves a file.
    EXPECT_EQ(exists(result()), c.expected == ArchiveResult::EXTRACTED);
    EXPECT_EQ(read_file(result()), c.bytes);
    unlink(result().c_str());
  }
}

TEST_F(ArchiveTest, UnreadableArchivesAreNotFound) {
  std::string zip = read_file(fixtures::make_zip(input("T.ZIP"), {{"FILE_ID.DIZ", DESCRIPTION}}));
  std::string lha = read_file(fixtures::make_lha(input("T.LZH"), {{"FILE_ID.DIZ", DESCRIPTION}}));
  // "PK\x03\x04" is the signature of a ZIP member header and "-lh0-" the name of an LHA method, so
  // the text has a marker of each format but no real header behind it. Both readers are given it
  // below.
  write_file(input("GARBAGE"), "PK\x03\x04 -lh0- no archive at all");
  struct Case {
    ArchiveFormat format;
    std::string bytes;
  };
  // The last 10 bytes are cut off. In the ZIP that tears the closing directory record, which takes
  // at least 22 bytes; in the LHA archive it takes bytes from the member, whose length then falls
  // short of the header's.
  const Case cases[] = {
      {ArchiveFormat::ZIP, zip.substr(0, zip.size() - 10)},
      {ArchiveFormat::LHA, lha.substr(0, lha.size() - 10)},
      {ArchiveFormat::ZIP, read_file(input("GARBAGE"))},
      {ArchiveFormat::LHA, read_file(input("GARBAGE"))},
  };
  for (const Case& c : cases) {
    write_file(input("BROKEN"), c.bytes);
    EXPECT_EQ(extract_description(c.format, input("BROKEN"), out()), ArchiveResult::NOT_FOUND);
  }
  for (ArchiveFormat format : {ArchiveFormat::ZIP, ArchiveFormat::LHA}) {
    EXPECT_EQ(extract_description(format, input("MISSING"), out()), ArchiveResult::NOT_FOUND);
  }
  // Nothing is unlinked in the loops above, so this single check covers every case, the missing
  // archives included.
  EXPECT_TRUE(tree(out()).empty());
}

TEST_F(ArchiveTest, HostileMemberNamesWriteNothingOutside) {
  // The directory has to exist: a write to the absolute name would otherwise fail by itself, and
  // the test would pass without showing anything.
  mkdir(dir_.file("abs").c_str(), 0755);
  std::string absolute = dir_.file("abs/FILE_ID.DIZ");
  fixtures::make_zip(input("HOSTILE.ZIP"), {{"../FILE_ID.DIZ", "up"},
                                            {absolute, "absolute"},
                                            {"SUB/../../FILE_ID.DIZ", "sneaky"}});
  EXPECT_EQ(extract_description(ArchiveFormat::ZIP, input("HOSTILE.ZIP"), out()),
            ArchiveResult::NOT_FOUND);

  // liblhasa drops ".." from paths, so this one lands in out/ and nowhere else.
  std::string dosAbsolute = "\\abs\\FILE_ID.DIZ";
  // The first member keeps the directory "abs" in its path, so it is not at the top level and is
  // passed over. The second has an empty path once ".." is dropped, which makes it the
  // description; hence "up" is expected, not "absolute".
  fixtures::make_lha(input("HOSTILE.LZH"), {{dosAbsolute, "absolute"}, {"..\\FILE_ID.DIZ", "up"}});
  EXPECT_EQ(extract_description(ArchiveFormat::LHA, input("HOSTILE.LZH"), out()),
            ArchiveResult::EXTRACTED);
  EXPECT_EQ(read_file(result()), "up");

  EXPECT_EQ(tree(dir_.path()), (std::set<std::string>{"abs", "in", "in/HOSTILE.ZIP",
                                                       "in/HOSTILE.LZH", "out",
                                                       "out/FILE_ID.DIZ"}));
}

// On Unix unzip matches member names with regard to letter case, so the fallback has to ask for
// the spelling the archive holds. The lower-case and mixed-case members would not be found under
// the fixed name FILE_ID.DIZ.
TEST_F(ArchiveTest, UnzipFallbackAsksForTheStoredName) {
  struct Case {
    const char* what;
    std::vector<fixtures::ArchiveFile> members;
    ArchiveResult expected;
    std::string bytes;
  };
  const Case cases[] = {
      {"upper case", {{"README.TXT", "r"}, {"FILE_ID.DIZ", DESCRIPTION}}, ArchiveResult::EXTRACTED,
       DESCRIPTION},
      {"lower case", {{"file_id.diz", DESCRIPTION}}, ArchiveResult::EXTRACTED, DESCRIPTION},
      {"beside a subfolder's", {{"SUB/FILE_ID.DIZ", "sub"}, {"File_Id.Diz", DESCRIPTION}},
       ArchiveResult::EXTRACTED, DESCRIPTION},
      // unzip would extract both, the last one winning.
      {"name given twice", {{"FILE_ID.DIZ", "first"}, {"FILE_ID.DIZ", "second"}},
       ArchiveResult::NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::make_deflate64_zip(input("OLD.ZIP"), c.members);
    EXPECT_EQ(extract_description(ArchiveFormat::ZIP, input("OLD.ZIP"), out()), c.expected);
    EXPECT_EQ(read_file(result()), c.bytes);
    EXPECT_EQ(tree(out()), c.expected == ArchiveResult::EXTRACTED
                               ? std::set<std::string>{"FILE_ID.DIZ"}
                               : std::set<std::string>{});
    unlink(result().c_str());
  }
}

// With nothing on PATH the in-process readers still work, and the others say
// that their program could not be started.
TEST_F(ArchiveTest, OnlyArjUc2AndOldZipMethodsNeedAProgram) {
  UcStandIn uc;
  // All archives are made before PATH is replaced, so making them does not depend on it. Each kind
  // gets its own file because they are all read again under the second PATH.
  for (Kind kind : ALL_KINDS) make_archive(kind, input(kind_name(kind)), DESCRIPTION);
  for (const char* path : {"", "/nonexistent"}) {
    fixtures::ScopedEnv env("PATH", path);
    for (Kind kind : ALL_KINDS) {
      SCOPED_TRACE(std::string(kind_name(kind)) + " PATH=" + path);
      // Says which kinds need no program. ZIP_UNZIP counts as needing one although its format is
      // ZIP, since its member's method is the one left to unzip.
      bool inProcess = kind == Kind::ZIP || kind == Kind::LHA;
      EXPECT_EQ(extract_description(format_of(kind), input(kind_name(kind)), out()),
                inProcess ? ArchiveResult::EXTRACTED : ArchiveResult::CANNOT_RUN);
      EXPECT_EQ(tree(out()), inProcess ? std::set<std::string>{"FILE_ID.DIZ"}
                                       : std::set<std::string>{});
      unlink(result().c_str());
    }
  }
}

TEST_F(ArchiveTest, LhaTakesFirstRegularTopLevelMember) {
  using fixtures::LhaEntry;
  LhaEntry level1{"FILE_ID.DIZ", "level one", "-lh0-", 1};
  // The name holds the link and its target, parted by '|', as LHA stores symbolic links. The last
  // field is the Unix mode with the file type in its upper bits: 0120777 is a link, 020644 a
  // character device and 0100644 a regular file.
  LhaEntry link{"FILE_ID.DIZ|/etc/passwd", "", "-lhd-", 1, 0120777};
  LhaEntry device{"FILE_ID.DIZ", "", "-lh0-", 1, 020644};
  LhaEntry unixFile{"FILE_ID.DIZ", "unix", "-lh0-", 1, 0100644};
  struct Case {
    const char* what;
    std::vector<LhaEntry> entries;
    ArchiveResult expected;
    std::string bytes;
  };
  // The device differs from the Unix file mainly in its type bits, so it shows that the mode is
  // looked at and not only the method. "-xx9-" has no decoder: the member is accepted by name,
  // then reported as damaged, which callers see as NOT_FOUND.
  const Case cases[] = {
      {"level 0", {{"FILE_ID.DIZ", "level zero"}}, ArchiveResult::EXTRACTED, "level zero"},
      {"level 1", {level1}, ArchiveResult::EXTRACTED, "level one"},
      {"unix file", {unixFile}, ArchiveResult::EXTRACTED, "unix"},
      {"lower case", {{"file_id.diz", "lower"}}, ArchiveResult::EXTRACTED, "lower"},
      {"after other members", {{"README", "r"}, {"SUB\\FILE_ID.DIZ", "s"}, {"FILE_ID.DIZ", "top"}},
       ArchiveResult::EXTRACTED, "top"},
      {"link before the file", {link, {"FILE_ID.DIZ", "file"}}, ArchiveResult::EXTRACTED, "file"},
      {"only in a subfolder", {{"SUB\\FILE_ID.DIZ", "sub"}}, ArchiveResult::NOT_FOUND, ""},
      {"only a directory", {{"FILE_ID.DIZ\\", "", "-lhd-"}}, ArchiveResult::NOT_FOUND, ""},
      {"only a link", {link}, ArchiveResult::NOT_FOUND, ""},
      {"only a device", {device}, ArchiveResult::NOT_FOUND, ""},
      {"unknown method", {{"FILE_ID.DIZ", "", "-xx9-"}}, ArchiveResult::NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string archive = fixtures::make_lha(input("TEST.LZH"), c.entries);
    EXPECT_EQ(extract_description(ArchiveFormat::LHA, archive, out()), c.expected);
    EXPECT_EQ(exists(result()), c.expected == ArchiveResult::EXTRACTED);
    EXPECT_EQ(read_file(result()), c.bytes);
    unlink(result().c_str());
  }
}

TEST_F(ArchiveTest, DamagedLhaMemberLeavesTargetAlone) {
  std::string archive = fixtures::make_lha(input("BAD.LZH"), {{"FILE_ID.DIZ", "good data"}});
  std::string bytes = read_file(archive);
  // The member is stored uncompressed, so its text can be found in the archive's bytes. One letter
  // changes and the length stays, which leaves the CRC as the only thing that can give the damage
  // away.
  bytes[bytes.find("good")] = 'G';  // the CRC in the header no longer matches
  write_file(archive, bytes);
  // The old file survives because the writer holds a short member in memory and unlinks the target
  // only when it opens it; discarding before that point touches nothing on disk.
  write_file(result(), "previous");
  EXPECT_EQ(extract_description(ArchiveFormat::LHA, archive, out()), ArchiveResult::NOT_FOUND);
  EXPECT_EQ(read_file(result()), "previous");
}

TEST_F(ArchiveTest, LhaDecodesACompressedMember) {
  // Made by an LHA packer with -lh5-: 103 bytes packed into 69.
  std::string archive = NARO_SOURCE_DIR "/tests/fixtures/lh5_file_id.lzh";
  // Makes sure the sample is a compressed archive at all: the method name follows two bytes of an
  // LHA header. A stored member would pass the comparison below without using the decoder.
  ASSERT_EQ(read_file(archive).substr(2, 5), "-lh5-");
  EXPECT_EQ(extract_description(ArchiveFormat::LHA, archive, out()), ArchiveResult::EXTRACTED);
  // The three lines are 30, 34 and 39 bytes with their line ends, together the 103 bytes of the
  // unpacked member.
  EXPECT_EQ(read_file(result()),
            "Sample archive ........ v1.0\r\n"
            "A description packed with -lh5-,\r\n"
            "packed with -lh5-, packed with -lh5-.\r\n");
}

TEST(DosArjFixture, HasTheDosSignatureAndStillExtracts) {
  TempDir dir;
  fixtures::make_dos_arj(dir.file("T.ARJ"), {{"FILE_ID.DIZ", "dos"}});
  std::string head = read_file(dir.file("T.ARJ")).substr(0, 8);
  EXPECT_EQ(head.substr(0, 2), "\x60\xEA");
  // Byte 2 is left out of the comparison. The length 5 must be given because the literal begins
  // with a zero byte, at which a plain C string would end, leaving an empty string to compare
  // with.
  EXPECT_EQ(head.substr(3), std::string("\x00\x1E\x06\x01\x00", 5));
  platform::ProcessOptions options;
  options.workingDir = dir.path();
  // arj itself tests the archive, so an exit status of 0 shows that the fixture is still valid to
  // the real program and not only to the code under test.
  platform::ProcessResult test = platform::run_program({"arj", "t", "T.ARJ"}, options);
  EXPECT_TRUE(test.started);
  EXPECT_EQ(test.exitStatus, 0);
}

TEST_F(ArchiveTest, ArjTakesTopLevelMemberInAnyCase) {
  struct Case {
    const char* what;
    std::vector<fixtures::ArchiveFile> files;
    ArchiveResult expected;
    std::string bytes;
  };
  const Case cases[] = {
      {"lower case", {{"file_id.diz", "lower"}}, ArchiveResult::EXTRACTED, "lower"},
      {"mixed case beside others", {{"README", "r"}, {"File_Id.Diz", "mixed"}},
       ArchiveResult::EXTRACTED, "mixed"},
      {"top level and subfolder", {{"SUB/FILE_ID.DIZ", "sub"}, {"FILE_ID.DIZ", "top"}},
       ArchiveResult::EXTRACTED, "top"},
      {"only in a subfolder", {{"SUB/FILE_ID.DIZ", "sub"}}, ArchiveResult::NOT_FOUND, ""},
      {"same shape, other name", {{"NOTE_ME.TXT", "note"}}, ArchiveResult::NOT_FOUND, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fixtures::make_dos_arj(input("TEST.ARJ"), c.files);
    EXPECT_EQ(extract_description(ArchiveFormat::ARJ, input("TEST.ARJ"), out()), c.expected);
    EXPECT_EQ(read_file(result()), c.bytes);
    EXPECT_EQ(tree(out()), c.expected == ArchiveResult::EXTRACTED
                               ? std::set<std::string>{"FILE_ID.DIZ"}
                               : std::set<std::string>{});
    unlink(result().c_str());
  }
}

// Descriptions read into memory by an archiver program share one scratch
// directory, which is emptied after every archive, so that one archive's
// description is never taken for the next one's.
TEST_F(ArchiveTest, ReadDescriptionKeepsOneScratchDirectoryAndEmptiesIt) {
  fixtures::make_dos_arj(input("WITH.ARJ"), {{"FILE_ID.DIZ", DESCRIPTION}});
  fixtures::make_dos_arj(input("WITHOUT.ARJ"), {{"README.TXT", "read me\r\n"}});
  // The kept scratch directory is made in the current directory on first use and remembered by a
  // relative path, so the process has to stay in out/ from the first read until release_scratch.
  fixtures::ScopedCwd cwd(out());
  struct Step {
    const char* archive;
    ArchiveResult expected;
    std::string bytes;
  } steps[] = {
      {"WITH.ARJ", ArchiveResult::EXTRACTED, DESCRIPTION},
      {"WITHOUT.ARJ", ArchiveResult::NOT_FOUND, ""},
      {"WITH.ARJ", ArchiveResult::EXTRACTED, DESCRIPTION},
  };
  std::set<std::string> firstTree;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.archive);
    std::string bytes;
    EXPECT_EQ(platform::read_description(ArchiveFormat::ARJ, input(step.archive), bytes),
              step.expected);
    EXPECT_EQ(bytes, step.bytes);
    // One hidden directory, empty between archives.
    std::set<std::string> now = tree(out());
    // An ASSERT, because the next line dereferences begin(), which an empty set does not allow.
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(now.begin()->rfind(".naro-", 0), 0u) << *now.begin();
    // The directory's name has a random ending, so it is noted after the first step; finding the
    // same name later proves that the directory was kept and not made anew.
    if (firstTree.empty()) firstTree = now;
    EXPECT_EQ(now, firstTree);
  }
  platform::release_scratch();
  EXPECT_EQ(tree(out()), std::set<std::string>{});
}

TEST_F(ArchiveTest, Uc2IsAskedForTheDescriptionInAScratchDirectory) {
  UcStandIn uc;
  make_archive(Kind::UC2, input("ARCHIVE.UC2"), DESCRIPTION);
  EXPECT_EQ(extract_description(ArchiveFormat::UC2, input("ARCHIVE.UC2"), out()),
            ArchiveResult::EXTRACTED);
  // The script is given the bare name although the call passed a whole path: it sees the link in
  // its working directory, not the archive's own location.
  EXPECT_EQ(uc.args(), "e|ARCHIVE.UC2|FILE_ID.DIZ|");
  // mkdtemp chooses the last six characters, so only the part before them can be compared; rfind
  // with position 0 tests for a prefix.
  EXPECT_EQ(uc.cwd().rfind(out() + ".naro-", 0), 0u) << uc.cwd();
  EXPECT_EQ(tree(out()), std::set<std::string>{"FILE_ID.DIZ"});
}

TEST_F(ArchiveTest, Uc2ResultMustBeAPlainFile) {
  std::string precious = dir_.file("precious");
  write_file(precious, "keep me");
  struct Case {
    const char* what;
    std::string extract;
    ArchiveResult expected;
    std::string bytes;
  };
  // Each command leaves something different where the description should be. The locked case needs
  // the file's mode reset, and the scratch directory's removal has to open up `d` before it can
  // delete what is inside. The hard link is a regular file with a link count of 2, so the type
  // alone would not rule it out.
  const Case cases[] = {
      {"lower-case name", "echo lower > file_id.diz", ArchiveResult::EXTRACTED, "lower\n"},
      {"exit status is not looked at", "echo text > FILE_ID.DIZ; exit 1", ArchiveResult::EXTRACTED,
       "text\n"},
      {"no permissions, in a locked subdirectory",
       "echo locked > FILE_ID.DIZ; chmod 0 FILE_ID.DIZ; mkdir d; touch d/x; chmod 0 d",
       ArchiveResult::EXTRACTED, "locked\n"},
      {"nothing written", "exit 0", ArchiveResult::NOT_FOUND, ""},
      {"a symbolic link", "ln -s " + precious + " FILE_ID.DIZ", ArchiveResult::NOT_FOUND, ""},
      {"a hard link", "ln " + precious + " FILE_ID.DIZ", ArchiveResult::NOT_FOUND, ""},
      {"a directory", "mkdir FILE_ID.DIZ", ArchiveResult::NOT_FOUND, ""},
  };
  make_archive(Kind::UC2, input("ARCHIVE.UC2"), DESCRIPTION);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    UcStandIn uc(c.extract);
    EXPECT_EQ(extract_description(ArchiveFormat::UC2, input("ARCHIVE.UC2"), out()), c.expected);
    EXPECT_EQ(read_file(result()), c.bytes);
    EXPECT_EQ(read_file(precious), "keep me");
    EXPECT_EQ(tree(out()), c.expected == ArchiveResult::EXTRACTED
                               ? std::set<std::string>{"FILE_ID.DIZ"}
                               : std::set<std::string>{});
    if (c.expected == ArchiveResult::EXTRACTED) {
      struct stat st;
      ASSERT_EQ(lstat(result().c_str(), &st), 0);
      // The umask can be read only by setting it, so it is put back at once. With a umask of 022
      // the expected mode is 0644, even for the file the script left with no permissions.
      mode_t mask = umask(0);
      umask(mask);
      EXPECT_EQ(st.st_mode & 07777, 0666 & ~mask);
    }
    unlink(result().c_str());
  }
}

TEST_F(ArchiveTest, TargetThatCannotBeWrittenIsWriteFailed) {
  UcStandIn uc;
  for (Kind kind : ALL_KINDS) {
    SCOPED_TRACE(kind_name(kind));
    make_archive(kind, input("ARCHIVE.BIN"), DESCRIPTION);
    // The directory none/ does not exist, so neither the description nor a scratch directory can
    // be created in it.
    EXPECT_EQ(extract_description(format_of(kind), input("ARCHIVE.BIN"), dir_.file("none/")),
              ArchiveResult::WRITE_FAILED);
    mkdir(result().c_str(), 0755);  // a directory stands where the file should go
    // In-process, unlink cannot remove the directory and the exclusive open keeps failing with
    // EEXIST until its attempts run out. For a program's file it is the rename over a directory
    // that fails.
    EXPECT_EQ(extract_description(format_of(kind), input("ARCHIVE.BIN"), out()),
              ArchiveResult::WRITE_FAILED);
    // The one entry is the directory made above: it was not replaced, and the scratch directory is
    // gone although the move failed.
    EXPECT_EQ(tree(out()), std::set<std::string>{"FILE_ID.DIZ"});
    rmdir(result().c_str());
  }
}

// A file size limit makes the writes fail part way, as a full disk would.
TEST_F(ArchiveTest, FailedWriteIsWriteFailed) {
  std::string big(5000, 'd');
  fixtures::make_zip(input("BIG.ZIP"), {{"FILE_ID.DIZ", big}});
  fixtures::make_lha(input("BIG.LZH"), {{"FILE_ID.DIZ", big}});
  struct rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  struct rlimit small = saved;
  small.rlim_cur = 1000;
  // Going over the limit raises SIGXFSZ, which ends the process by default. It must be ignored
  // before the limit is lowered, so that write returns an error instead. Only the soft limit is
  // changed, so it can be raised again without privileges.
  void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
  setrlimit(RLIMIT_FSIZE, &small);
  ArchiveResult zip = extract_description(ArchiveFormat::ZIP, input("BIG.ZIP"), out());
  ArchiveResult lha = extract_description(ArchiveFormat::LHA, input("BIG.LZH"), out());
  // The results are kept in variables and checked only after the limit is lifted, so that it does
  // not affect output from the checks themselves.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(zip, ArchiveResult::WRITE_FAILED);
  EXPECT_EQ(lha, ArchiveResult::WRITE_FAILED);
  // What could be written stays.
  EXPECT_EQ(read_file(result()), big.substr(0, 1000));
}

// Every member of the real LHA and LArc archives of the corpus decodes to the
// bytes that lhasa extracts.
TEST(LhaCorpus, DecodesLikeLhasa) {
  std::string corpus = NARO_SOURCE_DIR "/../shared/corpus/lha";
  if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  if (platform::find_program("lhasa").empty()) GTEST_SKIP() << "no lhasa";
  int members = 0;
  for (const auto& file : std::filesystem::directory_iterator(corpus)) {
    // lhasa runs inside the reference directory, where a relative path would no longer lead to the
    // archive.
    std::string archive = std::filesystem::absolute(file.path()).string();
    SCOPED_TRACE(archive);
    TempDir reference;
    platform::ProcessOptions options;
    options.workingDir = reference.path();
    ASSERT_TRUE(platform::run_program({"lhasa", "xf", archive}, options).started);

    std::vector<std::string> paths;
    StringSink unused;
    platform::decode_lha_member(
        archive,
        [&](const platform::LhaMember& m) {
          if (m.regularFile) paths.push_back(m.dir + m.name);
          // Accepting no member makes the call a plain walk over the headers: the names are
          // collected, nothing is decoded, and the sink stays unused. Each name is then decoded in
          // a walk of its own below.
          return false;
        },
        unused);
    for (const std::string& path : paths) {
      SCOPED_TRACE(path);
      StringSink decoded;
      auto isThis = [&](const platform::LhaMember& m) { return m.dir + m.name == path; };
      EXPECT_EQ(platform::decode_lha_member(archive, isThis, decoded),
                platform::DecodeStatus::DECODED);
      EXPECT_EQ(decoded.bytes, read_file(reference.file(path)));
      ++members;
    }
  }
  // Keeps the test from passing when the corpus directory is there but yields no regular member to
  // compare.
  EXPECT_GT(members, 0);
}

}  // namespace
