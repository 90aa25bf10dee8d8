// The kinds the settings file turns on, end to end: for each kind one table
// of archives (a description, a lower-case member, a member in a folder, two
// spellings, a member over the cap, a damaged member) in batch mode and in
// single-file mode with and without a destination, and the same archive with
// the kind turned off. Then unar missing, the real archives of the shared
// corpus, and the settings file itself.
#include <gtest/gtest.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixtures.h"
#include "kind_fixtures.h"
#include "shared_material.h"

namespace {

namespace fs = std::filesystem;
using e2e::Workspace;
using fixtures::KindMember;

const std::string CORPUS = fixtures::SHARED_DIR + "/corpus/more";
const std::string DIZ = "Line one\r\nLine two\r\n";
const std::string LOWER_DIZ = "Lower case\nname\n";
const std::string DAMAGED_DIZ = "This member's data fail their check: no description.\r\n";
const std::string README = "Read me\r\n";
const std::string TAG = "Get it at The Board\r\n";
const std::string NONE = " File has no FILE_ID.DIZ..\n";
const std::string UNSUPPORTED = " Unsupported File Type.\n";
const std::string EVERY_KIND = "kinds = RAR 7Z CAB TAR ARC PAK ZOO LZX ACE\n";
// 1995-12-09 12:00:00 UTC.
constexpr long long DATE = 818510400;

struct Kind {
  const char* name;  // for the test's name
  const char* word;  // in the settings
  const char* extension;
  bool throughUnar;
  // Makes the archive; false when it cannot.
  std::function<bool(const std::string& path, const std::vector<KindMember>&)> make;
  // Where a folder cannot be stored, there is no case of one.
  bool folders = true;
  // The damaged member is cut short where the format has no check of its
  // data (stored CAB, plain tar), else one of its bytes is changed.
  bool cutShort = false;
  // Made from an archive of the shared corpus.
  bool fromCorpus = false;
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

bool made(const std::function<void()>& make) {
  make();
  return true;
}

std::vector<Kind> kinds() {
  using fixtures::TarPacking;
  auto tar = [](TarPacking packing) {
    return [packing](const std::string& path, const std::vector<KindMember>& members) {
      return made([&] { fixtures::make_tar(path, members, packing); });
    };
  };
  return {
      {"Rar", "RAR", "RAR", false,
       [](const std::string& path, const std::vector<KindMember>& members) {
         return made([&] { fixtures::make_rar(path, members, false); });
       }},
      {"SolidRar", "RAR", "RAR", true,
       [](const std::string& path, const std::vector<KindMember>& members) {
         return made([&] { fixtures::make_rar(path, members, true); });
       }},
      {"SevenZip", "7z", "7Z", false,
       [](const std::string& path, const std::vector<KindMember>& members) {
         return made([&] { fixtures::make_7z(path, members); });
       }},
      {"Cab", "cab", "CAB", false,
       [](const std::string& path, const std::vector<KindMember>& members) {
         return made([&] { fixtures::make_cab(path, members); });
       },
       true, true},
      {"Tar", "TAR", "TAR", false, tar(TarPacking::NONE), true, true},
      {"TarGzip", "Tar", "TGZ", false, tar(TarPacking::GZIP)},
      {"TarBzip2", "tar", "TBZ", false, tar(TarPacking::BZIP2)},
      {"TarXz", "TAR", "TXZ", false, tar(TarPacking::XZ)},
      {"Arc", "ARC", "ARC", true,
       [](const std::string& path, const std::vector<KindMember>& members) {
         return made([&] { fixtures::make_arc(path, members); });
       },
       false},
      {"Pak", "PAK", "PAK", true,
       [](const std::string& path, const std::vector<KindMember>& members) {
         return fixtures::make_pak(path, CORPUS + "/pak100.pak", members);
       },
       true, false, true},
      {"Zoo", "zoo", "ZOO", true,
       [](const std::string& path, const std::vector<KindMember>& members) {
         return made([&] { fixtures::make_zoo(path, members); });
       }},
      {"Lzx", "LZX", "LZX", true,
       [](const std::string& path, const std::vector<KindMember>& members) {
         return made([&] { fixtures::make_lzx(path, members); });
       }},
  };
}

// Changes one byte of the member's data, or cuts the archive short there:
// where its bytes are stored as they are, in the middle of them; else (a
// packed stream) in the middle of the archive.
void damage(const Workspace& work, const std::string& archive, bool cutShort) {
  std::string bytes = work.read(archive);
  size_t at = bytes.find(DAMAGED_DIZ);
  at = at == std::string::npos ? bytes.size() / 2 : at + DAMAGED_DIZ.size() / 2;
  if (cutShort)
    bytes.resize(at);
  else
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
  work.write(archive, bytes);
}

struct ArchiveCase {
  const char* base;
  std::vector<KindMember> members;
  bool damaged = false;
  // The description, or none.
  std::optional<std::string> description = std::nullopt;
  // Its body in the listing, before the tag line.
  std::string body = "";
  bool needsFolders = false;
};

// In the listing's order.
const std::vector<ArchiveCase>& cases() {
  static const std::vector<ArchiveCase> all = {
      {"DAMAGED", {{"FILE_ID.DIZ", DAMAGED_DIZ}, {"README.TXT", README}}, true},
      {"DESC", {{"README.TXT", README}, {"FILE_ID.DIZ", DIZ}}, false, DIZ,
       " Line one\r\n Line two\r\n"},
      {"FOLDER", {{"README.TXT", README}, {"SUB/FILE_ID.DIZ", DIZ}}, false, std::nullopt, "",
       true},
      {"LOWER", {{"file_id.diz", LOWER_DIZ}, {"README.TXT", README}}, false, LOWER_DIZ,
       " Lower case\r\n name\r\n"},
      {"OVERCAP", {{"FILE_ID.DIZ", std::string((1 << 20) + 1, 'x')}}},
      // arc keeps its members sorted by name, which puts these two in this
      // order too.
      {"SPELLING", {{"FILE_ID.DIZ", "First\r\n"}, {"file_id.diz", "Last\r\n"}}, false,
       "Last\r\n", " Last\r\n"},
  };
  return all;
}

class MoreKinds : public testing::TestWithParam<Kind> {
 protected:
  // The program in bin/ with its tag file and `settings`, and the kind's
  // archives in area/, all dated 1995-12-09. False when they cannot be made.
  bool make_board(const std::string& settings) {
    const Kind& kind = GetParam();
    if (kind.throughUnar && !fixtures::have_unar()) return false;
    options_ = work_.board("bin/NARO.EXE", TAG);
    work_.write("bin/NARO.CFG", settings);
    for (const ArchiveCase& c : cases()) {
      if (c.needsFolders && !kind.folders) continue;
      const std::string archive = archive_name(c);
      if (!kind.make(work_.path(archive), c.members)) return false;
      if (c.damaged) damage(work_, archive, kind.cutShort);
      work_.set_mtime(archive, DATE);
    }
    return true;
  }

  std::string archive_name(const ArchiveCase& c) const {
    return std::string("area/") + c.base + "." + GetParam().extension;
  }
  std::string file_name(const ArchiveCase& c) const {
    return std::string(c.base) + "." + GetParam().extension;
  }

  Workspace work_;
  e2e::RunOptions options_;
};

TEST_P(MoreKinds, Batch) {
  const Kind& kind = GetParam();
  NARO_NEED_SHARED(!kind.fromCorpus || fs::exists(CORPUS), CORPUS);
  if (!make_board(std::string("# every extra kind this board reads\n  KINDS = ") + kind.word +
                  "  # and no more\n"))
    GTEST_SKIP() << "no unar";
  e2e::RunResult run = work_.run({"-B"}, options_);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "\nProcessing current working directory\n");
  std::string expected;
  for (const ArchiveCase& c : cases()) {
    if (c.needsFolders && !kind.folders) continue;
    expected += file_name(c) + " P 951209\n";
    expected += c.description ? c.body + " Get it at The Board\n" : NONE;
  }
  const std::string listing = work_.read("area/DIR.TXT");
  if (listing.size() < 4096) {
    EXPECT_EQ(listing, expected);
  } else {
    EXPECT_TRUE(listing == expected) << listing.size() << " bytes";
  }
  EXPECT_FALSE(work_.exists("area/FILE_ID.DIZ"));
}

TEST_P(MoreKinds, SingleFile) {
  const Kind& kind = GetParam();
  NARO_NEED_SHARED(!kind.fromCorpus || fs::exists(CORPUS), CORPUS);
  if (!make_board(std::string("kinds=") + kind.word + "\r\n"))
    GTEST_SKIP() << "no unar";
  work_.make_dir("out");
  for (const ArchiveCase& c : cases()) {
    if (c.needsFolders && !kind.folders) continue;
    const std::string name = file_name(c);
    e2e::RunResult run = work_.run({name}, options_);
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.err, "\nProcessing: " + name + " ") << name;
    if (c.description) {
      EXPECT_EQ(work_.read("area/FILE_ID.DIZ"), *c.description) << name;
    } else {
      EXPECT_FALSE(work_.exists("area/FILE_ID.DIZ")) << name;
    }
    fs::remove(work_.path("area/FILE_ID.DIZ"));
    // With a destination: there, or nothing at all.
    run = work_.run({name, "../out"}, options_);
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.err, "\nProcessing: " + name + " ") << name;
    if (c.description) {
      EXPECT_EQ(work_.read("out/FILE_ID.DIZ"), *c.description) << name;
    } else {
      EXPECT_FALSE(work_.exists("out/FILE_ID.DIZ")) << name;
    }
    EXPECT_FALSE(work_.exists("area/FILE_ID.DIZ")) << name;
    fs::remove(work_.path("out/FILE_ID.DIZ"));
  }
}

// Turned off (the settings name every kind but this one, or there are no
// settings), the kind is what it always was: unsupported.
TEST_P(MoreKinds, TurnedOff) {
  const Kind& kind = GetParam();
  NARO_NEED_SHARED(!kind.fromCorpus || fs::exists(CORPUS), CORPUS);
  std::string others = "kinds =";
  for (const char* word : {"RAR", "7Z", "CAB", "TAR", "ARC", "PAK", "ZOO", "LZX", "ACE"})
    if (strcasecmp(word, kind.word) != 0) others += std::string(" ") + word;
  if (!make_board(others + "\n")) GTEST_SKIP() << "no unar";
  for (bool withSettings : {true, false}) {
    if (!withSettings) fs::remove(work_.path("bin/NARO.CFG"));
    const std::string name = file_name(cases()[1]);
    e2e::RunResult run = work_.run({"-B"}, options_);
    EXPECT_EQ(run.status, 0);
    const std::string listing = work_.read("area/DIR.TXT");
    const std::string entry = name + " P 951209\n" + UNSUPPORTED;
    EXPECT_NE(listing.find(entry), std::string::npos) << listing;
    run = work_.run({name}, options_);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "\nProcessing: " + name + " ");
    EXPECT_EQ(work_.read("area/FILE_ID.DIZ"), "");
    fs::remove(work_.path("area/FILE_ID.DIZ"));
    work_.make_dir("out");
    run = work_.run({name, "../out"}, options_);
    EXPECT_EQ(work_.read("out/FILE_ID.DIZ"), "");
    fs::remove_all(work_.path("out"));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, MoreKinds, testing::ValuesIn(kinds()),
                         [](const testing::TestParamInfo<Kind>& info) { return info.param.name; });

// Without unar on PATH a kind it reads has no description, the message says
// why, and the run goes on to the next file.
TEST(MoreKindsUnar, Missing) {
  Workspace work;
  e2e::RunOptions options = work.board("bin/NARO.EXE", TAG);
  work.write("bin/NARO.CFG", EVERY_KIND);
  options.replacePath = true;
  options.path = work.path("no-programs-here");
  fixtures::make_zoo(work.path("area/A.ZOO"), {{"FILE_ID.DIZ", DIZ}});
  fixtures::make_rar(work.path("area/B.RAR"), {{"FILE_ID.DIZ", DIZ}}, true);
  fixtures::make_rar(work.path("area/C.RAR"), {{"FILE_ID.DIZ", DIZ}}, false);
  for (const char* name : {"A.ZOO", "B.RAR", "C.RAR"}) work.set_mtime(std::string("area/") + name, DATE);
  e2e::RunResult run = work.run({"-B"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err,
            "\nProcessing current working directory\n"
            "Error: Unable to call UNAR.\nError: Unable to call UNAR.\n");
  // The RAR that libarchive reads needs no unar.
  EXPECT_EQ(work.read("area/DIR.TXT"),
            "A.ZOO P 951209\n" + NONE + "B.RAR P 951209\n" + NONE +
                "C.RAR P 951209\n Line one\r\n Line two\r\n Get it at The Board\n");
  run = work.run({"A.ZOO"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "\nProcessing: A.ZOO Error: Unable to call UNAR.\n");
  EXPECT_FALSE(work.exists("area/FILE_ID.DIZ"));
}

// A name the archive stores with a directory part is not at the top level,
// even where the directories cancel out ("SUB/../FILE_ID.DIZ", which unar
// tidies to FILE_ID.DIZ before it matches a name) or lead out.
TEST(MoreKindsUnar, StoredNamesDecide) {
  if (!fixtures::have_unar()) GTEST_SKIP() << "no unar";
  Workspace work;
  e2e::RunOptions options = work.board("bin/NARO.EXE", TAG);
  work.write("bin/NARO.CFG", EVERY_KIND);
  const std::vector<KindMember> members = {{"SUB/../FILE_ID.DIZ", DIZ}, {"../file_id.diz", DIZ}};
  fixtures::make_zoo(work.path("area/A.ZOO"), members);
  fixtures::make_lzx(work.path("area/B.LZX"), members);
  fixtures::make_rar(work.path("area/C.RAR"), members, true);
  fixtures::make_rar(work.path("area/D.RAR"), members, false);
  for (const char* name : {"A.ZOO", "B.LZX", "C.RAR", "D.RAR"}) {
    e2e::RunResult run = work.run({name}, options);
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_FALSE(work.exists("area/FILE_ID.DIZ")) << name;
  }
  // Beside them, the member that is at the top level counts.
  fixtures::make_lzx(work.path("area/E.LZX"), {{"SUB/../FILE_ID.DIZ", "no\r\n"}, {"FILE_ID.DIZ", DIZ}});
  e2e::RunResult run = work.run({"E.LZX"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(work.read("area/FILE_ID.DIZ"), DIZ);
}

// The real archives of the shared corpus, read in place: every kind is
// recognised and read through, and none holds a description.
TEST(MoreKindsCorpus, DescribedInBothModes) {
  NARO_NEED_SHARED(fs::exists(CORPUS), CORPUS);
  if (!fixtures::have_unar()) GTEST_SKIP() << "no unar";
  Workspace work;
  e2e::RunOptions options = work.board("bin/NARO.EXE", TAG);
  work.write("bin/NARO.CFG", EVERY_KIND);
  const char* names[] = {"7zip465.7z", "arc601.arc", "gcab16.cab", "pak100.pak", "rar250.rar"};
  std::string expected;
  for (const char* name : names) {
    ASSERT_EQ(::symlink((CORPUS + "/" + name).c_str(), work.path(std::string("area/") + name).c_str()),
              0);
    expected += name;
    expected += " P ";
  }
  e2e::RunResult run = work.run({"-B"}, options);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "\nProcessing current working directory\n");
  const std::string listing = work.read("area/DIR.TXT");
  size_t at = 0;
  for (const char* name : names) {
    const std::string header = std::string(name) + " P ";
    ASSERT_EQ(listing.compare(at, header.size(), header), 0) << listing;
    at = listing.find('\n', at) + 1;
    EXPECT_EQ(listing.compare(at, NONE.size(), NONE), 0) << name;
    at += NONE.size();
  }
  EXPECT_EQ(at, listing.size());
  for (const char* name : names) {
    run = work.run({name}, options);
    EXPECT_EQ(run.status, 0) << name;
    EXPECT_EQ(run.err, std::string("\nProcessing: ") + name + " ") << name;
    EXPECT_FALSE(work.exists("area/FILE_ID.DIZ")) << name;
  }
}

// The settings file: none, empty, or comments only is the default and says
// nothing; a word or a line it does not know, or a file it cannot read, ends
// the run before anything is written.
TEST(SettingsFile, DefaultsWithoutOrWithNothingOn) {
  Workspace work;
  e2e::RunOptions options = work.board("bin/NARO.EXE", TAG);
  fixtures::make_rar(work.path("area/A.RAR"), {{"FILE_ID.DIZ", DIZ}}, false);
  work.set_mtime("area/A.RAR", DATE);
  const e2e::RunResult without = work.run({"-B"}, options);
  EXPECT_EQ(without.status, 0);
  for (const char* settings : {"", "\n\n", "# kinds = RAR 7Z\n\n   # all off\n"}) {
    for (bool present : {false, true}) {
      if (present) work.write("bin/NARO.CFG", settings);
      SCOPED_TRACE(present ? settings : "no file");
      e2e::RunResult run = work.run({"-B"}, options);
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.err, "\nProcessing current working directory\n");
      EXPECT_EQ(run.out, without.out);
      EXPECT_EQ(work.read("area/DIR.TXT"), "A.RAR P 951209\n" + UNSUPPORTED);
      fs::remove(work.path("bin/NARO.CFG"));
    }
  }
}

TEST(SettingsFile, RefusedBeforeAnythingIsWritten) {
  Workspace work;
  e2e::RunOptions options = work.board("bin/NARO.EXE", TAG);
  const std::string settings = work.path("bin/NARO.CFG");
  fixtures::make_rar(work.path("area/A.RAR"), {{"FILE_ID.DIZ", DIZ}}, false);
  struct {
    const char* text;
    std::string message;
  } cases[] = {
      {"kinds = RAR\nkinds = 7Z ZIP\n", "Error: " + settings + " line 2: unknown kind \"ZIP\".\n"},
      {"# settings\ncolour = blue\n", "Error: " + settings + " line 2: unknown setting \"colour\".\n"},
      {"\n\n\nkinds RAR\n",
       "Error: " + settings + " line 4: not a setting of the form name = value.\n"},
  };
  auto expect_untouched = [&](const e2e::RunResult& run, const std::string& message) {
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, message);
    EXPECT_EQ(work.read("area/DIR.TXT"), "the old listing\n");
    EXPECT_FALSE(work.exists("area/FILE_ID.DIZ"));
    EXPECT_EQ(work.read("out/FILE_ID.DIZ"), "kept\n");
  };
  work.write("area/DIR.TXT", "the old listing\n");
  work.write("out/FILE_ID.DIZ", "kept\n");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    work.write("bin/NARO.CFG", c.text);
    expect_untouched(work.run({"-B"}, options), c.message);
    expect_untouched(work.run({"A.RAR"}, options), c.message);
    expect_untouched(work.run({"A.RAR", "../out"}, options), c.message);
  }
  // A directory of that name is there and cannot be read.
  fs::remove(settings);
  work.make_dir("bin/NARO.CFG");
  const std::string unreadable = "Error: Could not read " + settings + "\n";
  expect_untouched(work.run({"-B"}, options), unreadable);
  expect_untouched(work.run({"A.RAR", "../out"}, options), unreadable);
  // So is a file its user may not read.
  if (!e2e::ordinary_user_available()) return;
  fs::remove(settings);
  work.write("bin/NARO.CFG", "kinds = RAR\n");
  ASSERT_EQ(::chmod(settings.c_str(), 0), 0);
  options.ordinaryUser = true;
  expect_untouched(work.run({"A.RAR"}, options), unreadable);
}

}  // namespace
