// The readers of the kinds the settings turn on: libarchive's formats and the
// unar listing, on the real archives of the shared corpus (read in place:
// every member must decode to the bytes unar gives) and on fixtures that
// show the member rules.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "archive/libarchive_formats.h"
#include "archive/arj_reader.h"
#include "archive/member_rules.h"
#include "archive/unar_reader.h"
#include "fixtures.h"
#include "kind_fixtures.h"
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/scratch.h"
#include "shared_material.h"

namespace naro::archive {

namespace {

namespace fs = std::filesystem;
using fixtures::KindMember;
using fixtures::TempDir;

const std::string CORPUS = fixtures::SHARED_DIR + "/corpus/more";
const char* const TESTDAT[] = {"TESTDAT1.TXT", "TESTDAT2.TXT", "TESTDAT3.TXT"};
// The three files' CRC-32s, the same in every archive of the corpus.
const uint32_t TESTDAT_CRC[] = {3340396817u, 3369976665u, 3227904452u};

std::unique_ptr<platform::InputFile> open(const std::string& path) {
  platform::InputFile::Opened opened = platform::InputFile::open_regular(path);
  EXPECT_EQ(opened.status, platform::InputFile::Status::OPENED) << path;
  return std::move(opened.file);
}

uint32_t crc_of(const std::string& bytes) {
  return arj_crc32(0, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

std::string lsar_json(const std::string& archive) {
  platform::ProcessOptions options;
  options.captureLimit = 16 << 20;
  platform::ProcessResult run = platform::run_program({"lsar", "-j", "--", archive}, options);
  EXPECT_TRUE(run.started && run.exitStatus == 0) << archive;
  return run.output;
}

DecodeStatus decode_named(const std::string& archive, LibarchiveFormat format,
                          const std::string& name, std::string& out) {
  auto file = open(archive);
  if (!file) return DecodeStatus::DAMAGED;
  return decode_libarchive_member(
      *file, format, [&](const LibarchiveMember& m) { return m.regularFile && m.name == name; },
      out);
}

TEST(LibarchiveCorpus, EveryMemberAsUnarGivesIt) {
  NARO_NEED_SHARED(fs::exists(CORPUS), CORPUS);
  if (!fixtures::have_unar()) GTEST_SKIP() << "no unar";
  struct {
    const char* archive;
    LibarchiveFormat format;
  } archives[] = {{"7zip465.7z", LibarchiveFormat::SEVEN_ZIP},
                  {"gcab16.cab", LibarchiveFormat::CAB}};
  for (const auto& a : archives) {
    const std::string path = CORPUS + "/" + a.archive;
    for (unsigned i = 0; i < 3; ++i) {
      SCOPED_TRACE(std::string(a.archive) + " " + TESTDAT[i]);
      std::string ours, theirs;
      ASSERT_EQ(decode_named(path, a.format, TESTDAT[i], ours), DecodeStatus::DECODED);
      ASSERT_TRUE(fixtures::unar_member(path, i, theirs));
      EXPECT_TRUE(ours == theirs) << ours.size() << " bytes, unar " << theirs.size();
      EXPECT_EQ(crc_of(ours), TESTDAT_CRC[i]);
    }
  }
}

// The solid RAR 2.50 archive goes to unar; its headers give the members'
// CRC-32s.
TEST(LibarchiveCorpus, SolidRarIsLeftToUnar) {
  NARO_NEED_SHARED(fs::exists(CORPUS), CORPUS);
  auto file = open(CORPUS + "/rar250.rar");
  ASSERT_TRUE(file);
  const RarHeaders headers = walk_rar_headers(*file);
  EXPECT_FALSE(headers.libarchiveReads);
  EXPECT_EQ(headers.crcs, std::vector<uint32_t>(std::begin(TESTDAT_CRC), std::end(TESTDAT_CRC)));
}

// A file block whose sizes run past the end of the archive ends the walk,
// whether they reach far past it or wrap the offset round to the same block.
TEST(RarHeaderWalk, ABlockPastTheEndEndsIt) {
  auto file_block = [](uint32_t lowSize, uint32_t highSize) {
    std::string block(36, '\0');
    block[2] = '\x74';                  // a file
    block[4] = '\x01';                  // with sizes of 64 bits
    block[5] = 36;                      // the header's own size
    for (int i = 0; i < 4; ++i) {
      block[7 + i] = static_cast<char>(lowSize >> (8 * i));
      block[32 + i] = static_cast<char>(highSize >> (8 * i));
    }
    block[24] = 29;
    block[25] = '\x33';
    return block;
  };
  struct {
    const char* name;
    uint32_t low, high;
  } cases[] = {{"far past the end", 0xFFFF, 0x7FFFFFFF},
               {"round to itself", 0xFFFFFFDC, 0xFFFFFFFF},
               {"one byte past", 1, 0}};
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file("A.RAR");
    fixtures::write_file(path, std::string("Rar!\x1A\x07\x00", 7) + file_block(c.low, c.high));
    auto file = open(path);
    ASSERT_TRUE(file);
    const RarHeaders headers = walk_rar_headers(*file);
    EXPECT_EQ(headers.crcs.size(), 1u);
  }
}

// lsar's listing of each real archive names the three members by index, and
// what unar gives for each index has the member's CRC-32.
TEST(UnarCorpus, ListingAndMembers) {
  NARO_NEED_SHARED(fs::exists(CORPUS), CORPUS);
  if (!fixtures::have_unar()) GTEST_SKIP() << "no unar";
  for (const char* name : {"arc601.arc", "pak100.pak", "rar250.rar", "7zip465.7z", "gcab16.cab"}) {
    SCOPED_TRACE(name);
    const std::string path = CORPUS + "/" + name;
    std::vector<UnarMember> members;
    ASSERT_TRUE(parse_lsar_listing(lsar_json(path), members));
    ASSERT_EQ(members.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
      EXPECT_EQ(members[i].name, TESTDAT[i]);
      EXPECT_EQ(members[i].index, i);
      EXPECT_TRUE(members[i].regularFile);
      std::string bytes;
      ASSERT_TRUE(fixtures::unar_member(path, i, bytes));
      EXPECT_EQ(members[i].size, bytes.size());
      EXPECT_EQ(crc_of(bytes), TESTDAT_CRC[i]);
    }
    UnarMember chosen;
    EXPECT_FALSE(choose_unar_member(members, chosen));
  }
}

TEST(UnarListing, ParsesWhatLsarPrints) {
  const std::string json = R"({
  "lsarFormatVersion": 2,
  "lsarContents": [
    {"XADFileName": "FILE_ID.DIZ", "XADIndex": 0, "XADFileSize": 12,
     "XADSolidObject": {"a": [1, {"b": "\"}"}], "c": null}, "X": -1.5e3, "Y": true},
    {"XADFileName": "SUB/FILE_ID.DIZ", "XADIndex": 1, "XADFileSize": 3},
    {"XADFileName": "file_id.diz", "XADIndex": 2, "XADFileSize": 5, "XADIsDirectory": 1},
    {"XADFileName": "File_Id.Diz", "XADIndex": 3, "XADFileSize": 7, "XADIsLink": 1},
    {"XADFileName": "FILE\u005fID.DIZ", "XADIndex": 4, "XADFileSize": 9},
    {"XADFileName": "\u00e9\ud83d\ude00", "XADIndex": 5}
  ],
  "lsarFormatName": "Zoo",
  "lsarProperties": {"XADVolumes": ["A.ZOO"]}
}
)";
  std::vector<UnarMember> members;
  ASSERT_TRUE(parse_lsar_listing(json, members));
  ASSERT_EQ(members.size(), 6u);
  EXPECT_EQ(members[1].name, "SUB/FILE_ID.DIZ");
  EXPECT_FALSE(members[2].regularFile);
  EXPECT_FALSE(members[3].regularFile);
  EXPECT_EQ(members[4].name, "FILE_ID.DIZ");
  EXPECT_EQ(members[5].name, "\xC3\xA9\xF0\x9F\x98\x80");
  // The last top-level regular file of that name: neither the folder's, nor
  // the directory, nor the link.
  UnarMember chosen;
  ASSERT_TRUE(choose_unar_member(members, chosen));
  EXPECT_EQ(chosen.index, 4u);
  // Over the cap, the last is none, and an earlier one does not stand in.
  members[4].size = DESCRIPTION_CAP + 1;
  EXPECT_FALSE(choose_unar_member(members, chosen));
  for (const char* broken :
       {"", "{}", "[]", R"({"lsarContents": [{"XADIndex": 0}]})",
        R"({"lsarContents": [{"XADFileName": "A"}]})", R"({"lsarContents": [)",
        R"({"lsarContents": []} trailing)", R"({"lsarContents": [{"XADFileName": "\x"}]})",
        R"({"lsarContents": [{"XADFileName": "A", "XADIndex": 99999999999999999999}]})"})
    EXPECT_FALSE(parse_lsar_listing(broken, members)) << broken;
}

// tar's members as libarchive gives them: a link of either kind named
// FILE_ID.DIZ is none, nor is one in a folder or written "./FILE_ID.DIZ";
// a gzip stream that holds no tar is no archive.
TEST(LibarchiveTar, OnlyATopLevelRegularFileCounts) {
  TempDir dir;
  const std::string area = dir.file("area");
  fs::create_directories(area + "/SUB");
  fixtures::write_file(area + "/REAL.TXT", "real\r\n");
  fixtures::write_file(area + "/SUB/FILE_ID.DIZ", "in a folder\r\n");
  fs::create_symlink("REAL.TXT", area + "/FILE_ID.DIZ");
  fs::create_hard_link(area + "/REAL.TXT", area + "/file_id.diz");
  platform::ProcessOptions options;
  options.workingDir = area;
  auto tar = [&](const std::string& archive, std::vector<std::string> names) {
    names.insert(names.begin(), {"tar", "-cf", dir.file(archive)});
    platform::ProcessResult run = platform::run_program(names, options);
    ASSERT_TRUE(run.started && run.exitStatus == 0);
  };
  tar("links.tar", {"REAL.TXT", "FILE_ID.DIZ", "file_id.diz", "SUB"});
  tar("dot.tar", {"./SUB/FILE_ID.DIZ", "./REAL.TXT"});
  platform::ProcessResult gz = platform::run_program({"gzip", "-f", "-k", "-n", "REAL.TXT"}, options);
  ASSERT_TRUE(gz.started && gz.exitStatus == 0);
  for (const char* archive : {"links.tar", "dot.tar"}) {
    auto file = open(dir.file(archive));
    std::string bytes;
    EXPECT_EQ(decode_libarchive_member(*file, LibarchiveFormat::TAR,
                                       [](const LibarchiveMember& m) {
                                         return m.regularFile && is_description_name(m.name.c_str());
                                       },
                                       bytes),
              DecodeStatus::NO_MEMBER)
        << archive;
  }
  auto file = open(area + "/REAL.TXT.gz");
  std::string bytes;
  EXPECT_EQ(decode_libarchive_member(*file, LibarchiveFormat::TAR,
                                     [](const LibarchiveMember&) { return true; }, bytes),
            DecodeStatus::DAMAGED);
}

// Of several members only the last counts, and at the cap it is still one.
TEST(LibarchiveFormats, TheLastCountsAndTheCapHolds) {
  TempDir dir;
  const std::string atCap(DESCRIPTION_CAP, 'x');
  fixtures::make_7z(dir.file("a.7z"), {{"FILE_ID.DIZ", "first\r\n"}, {"file_id.diz", atCap}});
  fixtures::make_tar(dir.file("a.tar"),
                     {{"FILE_ID.DIZ", "first\r\n"}, {"FILE_ID.DIZ", "second\r\n"}},
                     fixtures::TarPacking::NONE);
  fixtures::make_rar(dir.file("a.rar"), {{"FILE_ID.DIZ", "first\r\n"}, {"file_id.diz", "last\r\n"}},
                     false);
  struct {
    const char* archive;
    ArchiveReader reader;
    std::string description;
  } cases[] = {{"a.7z", read_7z, atCap}, {"a.tar", read_tar, "second\r\n"},
               {"a.rar", read_rar, "last\r\n"}};
  for (const auto& c : cases) {
    auto file = open(dir.file(c.archive));
    platform::ScratchArea scratch;
    const ReaderResult result = c.reader(*file, dir.file(c.archive), scratch);
    EXPECT_EQ(result.status, ArchiveStatus::FOUND) << c.archive;
    EXPECT_TRUE(result.bytes == c.description) << c.archive << ": " << result.bytes.size()
                                               << " bytes";
  }
}

}  // namespace

}  // namespace naro::archive
