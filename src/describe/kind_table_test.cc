#include "describe/kind_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "describe/settings.h"

namespace naro::describe {

namespace {

struct ProbeCase {
  const char* name;
  std::string bytes;
  FileKind kind;
};

std::string padded(std::string head, char fill = 'a') {
  head.resize(HEADER_PROBE_SIZE, fill);
  return head;
}

const std::string ARJ_DOS("\x60\xEA\x29\x00\x1E\x06\x01\x00", 8);

void PrintTo(const ProbeCase& c, std::ostream* os) { *os << c.name; }

class ClassifyProbe : public testing::TestWithParam<ProbeCase> {};

TEST_P(ClassifyProbe, GivesKind) {
  const ProbeCase& c = GetParam();
  EXPECT_EQ(classify_probe(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size()),
            c.kind);
}

INSTANTIATE_TEST_SUITE_P(
    Signatures, ClassifyProbe,
    testing::Values(
        ProbeCase{"dms", padded("DMS!"), KIND_DMS},
        ProbeCase{"amiga", padded(std::string("\x00\x00\x03\xF3", 4)), KIND_AMIGA_EXE},
        ProbeCase{"dos", padded("MZ"), KIND_DOS_EXE}, ProbeCase{"arj", padded(ARJ_DOS), KIND_ARJ},
        ProbeCase{"arj_byte2_ignored", padded(std::string("\x60\xEA\xFF\x00\x1E\x06\x01\x00", 8)),
                  KIND_ARJ},
        ProbeCase{"zip", padded("PK\x03\x04"), KIND_ZIP}, ProbeCase{"uc2", padded("UC2"), KIND_UC2},
        ProbeCase{"lha_lh", padded("xx-lh5-"), KIND_LHA},
        ProbeCase{"lha_lz", padded("xx-lz5-"), KIND_LHA},
        // Order: MZ wins over the LHA method name at offset 2.
        ProbeCase{"mz_before_lha", padded("MZ-lh5-"), KIND_DOS_EXE},
        ProbeCase{"dms_before_text", padded("DMS!\x01"), KIND_DMS},
        // ARJ32 archives (version 0x0B, host 2) are not the DOS form.
        ProbeCase{"arj32", padded(std::string("\x60\xEA\x29\x00\x22\x0B\x01\x02", 8)),
                  KIND_UNKNOWN},
        ProbeCase{"arj_wrong_host", padded(std::string("\x60\xEA\x29\x00\x1E\x06\x01\x01", 8)),
                  KIND_UNKNOWN},
        ProbeCase{"arj_wrong_version_lha_bytes", padded(std::string("\x60\xEA-lh\x07\x01\x00", 8)),
                  KIND_LHA},
        ProbeCase{"empty_zip", padded("PK\x05\x06"), KIND_UNKNOWN},
        ProbeCase{"text", padded("Hello, world\r\n"), KIND_TEXT}),
    [](const testing::TestParamInfo<ProbeCase>& info) { return info.param.name; });

// The text test: the control bytes text may carry, and the ones it may not.
TEST(ClassifyText, BoundaryBytes) {
  struct {
    uint8_t byte;
    FileKind kind;
  } cases[] = {
      {0x09, KIND_UNKNOWN}, {0x00, KIND_UNKNOWN}, {0x01, KIND_UNKNOWN}, {0x0B, KIND_UNKNOWN},
      {0x1A, KIND_UNKNOWN}, {0x1F, KIND_UNKNOWN}, {0x7F, KIND_UNKNOWN}, {0x0A, KIND_TEXT},
      {0x0C, KIND_TEXT},    {0x0D, KIND_TEXT},    {0x1B, KIND_TEXT},    {0x20, KIND_TEXT},
      {0x7E, KIND_TEXT},    {0x80, KIND_TEXT},    {0xB0, KIND_TEXT},    {0xFF, KIND_TEXT},
  };
  for (const auto& c : cases) {
    // At the last probe position, so the whole probe is looked at.
    std::string probe = padded("plain");
    probe[HEADER_PROBE_SIZE - 1] = static_cast<char>(c.byte);
    EXPECT_EQ(classify_probe(reinterpret_cast<const uint8_t*>(probe.data()), probe.size()), c.kind)
        << "byte " << int(c.byte);
  }
}

TEST(ClassifyText, OnlyTheFirstEighteenBytesCount) {
  std::string probe = padded("plain") + "\t";
  EXPECT_EQ(classify_probe(reinterpret_cast<const uint8_t*>(probe.data()), probe.size()),
            KIND_TEXT);
}

TEST(ClassifyText, ShortFilesLookOnlyAtTheBytesRead) {
  EXPECT_EQ(classify_probe(nullptr, 0), KIND_TEXT);
  EXPECT_EQ(classify_probe(reinterpret_cast<const uint8_t*>("hi\n"), 3), KIND_TEXT);
  EXPECT_EQ(classify_probe(reinterpret_cast<const uint8_t*>("MZ"), 2), KIND_DOS_EXE);
  // Too short for the ZIP signature.
  EXPECT_EQ(classify_probe(reinterpret_cast<const uint8_t*>("PK\x03"), 3), KIND_UNKNOWN);
}

TEST(KindTag, EveryKindHasItsTag) {
  const char* tags[] = {"DMS", "Ami", "DoS", "TxT", "ARJ", "PKZ", "UC2", "LHA", "???"};
  for (int code = 1; code <= 9; ++code)
    EXPECT_STREQ(kind_row(static_cast<FileKind>(code)).tag, tags[code - 1]);
}

// What every row must hold, whatever its kind: a new row that forgets a part
// of its kind fails here.
TEST(KindRows, EveryRowIsWhole) {
  std::set<int> codes;
  for (const KindRow& row : kind_rows()) {
    SCOPED_TRACE(row.tag);
    EXPECT_TRUE(codes.insert(row.kind).second) << "one row per kind";
    EXPECT_TRUE(is_file_kind(row.kind));
    EXPECT_EQ(&kind_row(row.kind), &row);
    ASSERT_NE(row.tag, nullptr);
    EXPECT_EQ(std::strlen(row.tag), 3u);
    EXPECT_EQ(row.markers != nullptr, row.extraction == Extraction::EMBEDDED);
    EXPECT_EQ(row.reader != nullptr, row.extraction == Extraction::ARCHIVE);
    if (row.extraction != Extraction::ARCHIVE) {
      EXPECT_TRUE(row.programs.empty());
      EXPECT_EQ(row.failureMessage, nullptr);
      EXPECT_FALSE(row.keepsScreen || row.copiesOutToDestination || row.leavesEmptyOutput);
    }
    // A message of the run's own form; only a program can fail to be called.
    if (row.failureMessage != nullptr) {
      EXPECT_EQ(std::string(row.failureMessage).rfind("Error: ", 0), 0u);
      EXPECT_EQ(std::string(row.failureMessage).back(), '\n');
    }
    if (row.markers != nullptr) {
      EXPECT_GT(row.markers->startLength, 0u);
      EXPECT_GT(row.markers->endLength, 0u);
      EXPECT_LE(row.markers->endLength, 4u) << "the scan holds back at most four bytes";
    }
    // Its own signature, with every byte it does not look at set, is its kind
    // (a kind of the settings where they turn it on): no row before it takes
    // it.
    if (row.signature.length > 0) {
      std::string probe(HEADER_PROBE_SIZE, '\x01');
      for (size_t i = 0; i < row.signature.length; ++i)
        if (row.signature.bytes[i] >= 0)
          probe[row.signature.offset + i] = static_cast<char>(row.signature.bytes[i]);
      Settings on;
      if (row.word != nullptr) on.turn_on(row.kind);
      EXPECT_EQ(classify_probe(reinterpret_cast<const uint8_t*>(probe.data()), probe.size(), on),
                row.kind);
    }
  }
  // Text and the unsupported kind have no signature and come last: the text
  // test decides between them once every signature has been tried.
  const std::span<const KindRow> rows = kind_rows();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[rows.size() - 2].kind, KIND_TEXT);
  EXPECT_EQ(rows.back().kind, KIND_UNKNOWN);
  // Every other row has a signature: its bytes, or a test of its own.
  for (size_t i = 0; i + 2 < rows.size(); ++i) {
    EXPECT_TRUE(rows[i].signature.length > 0 || rows[i].recognises != nullptr) << rows[i].tag;
    EXPECT_EQ(rows[i].recognises != nullptr, rows[i].probeLength > 0) << rows[i].tag;
    EXPECT_LE(rows[i].probeLength, LONGEST_PROBE_SIZE) << rows[i].tag;
    // The nine kinds come first; then those of the settings.
    if (i > 0) {
      EXPECT_FALSE(rows[i - 1].word != nullptr && rows[i].word == nullptr) << rows[i].tag;
    }
  }
  EXPECT_EQ(&kind_row(static_cast<FileKind>(0)), &rows.back()) << "no code is no format";
}

}  // namespace

}  // namespace naro::describe

namespace naro::describe {

namespace {

Settings every_kind() {
  Settings settings;
  for (const char* word : {"RAR", "7Z", "CAB", "TAR", "ARC", "PAK", "ZOO", "LZX", "ACE"})
    settings.turn_on(kind_for_word(word));
  return settings;
}

FileKind classify(const std::string& bytes, const Settings& settings) {
  return classify_probe(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), settings);
}

// An ARC member header: 1A, the method, a name ending in a zero byte, sizes.
std::string arc_header(uint8_t method, const std::string& name = "FILE_ID.DIZ") {
  std::string header(1, '\x1A');
  header += static_cast<char>(method);
  header += name;
  header.resize(29, '\0');
  return header;
}

std::string tar_header() {
  std::string header = "FILE_ID.DIZ";
  header.resize(512, '\0');
  header.replace(257, 6, std::string("ustar\0", 6));
  return header;
}

TEST(ClassifyMoreKinds, SignaturesWhenOn) {
  struct {
    const char* name;
    std::string bytes;
    FileKind kind;
  } cases[] = {
      {"rar4", padded(std::string("Rar!\x1A\x07\x00", 7)), KIND_RAR},
      {"rar5", padded(std::string("Rar!\x1A\x07\x01\x00", 8)), KIND_RAR},
      {"rar14", padded(std::string("RE~^\x07\x00", 6)), KIND_RAR},
      {"rar14_text", padded("RE~^ is no archive"), KIND_TEXT},
      {"7z", padded(std::string("7z\xBC\xAF\x27\x1C\x00\x03", 8)), KIND_7Z},
      {"cab", padded(std::string("MSCF\0\0\0\0", 8)), KIND_CAB},
      {"cab_no_zeros", padded("MSCF....."), KIND_TEXT},
      {"tar", tar_header(), KIND_TAR},
      {"tar_gnu", tar_header().replace(257, 8, "ustar  \0"), KIND_TAR},
      {"gzip", padded("\x1F\x8B\x08"), KIND_TAR},
      {"bzip2", padded("BZh91AY&SY"), KIND_TAR},
      {"bzip2_no_block", padded("BZh9xAY&SY"), KIND_TEXT},
      {"xz", padded(std::string("\xFD" "7zXZ\x00", 6)), KIND_TAR},
      {"arc", arc_header(8), KIND_ARC},
      {"arc_stored", arc_header(2), KIND_ARC},
      {"pak_crushed", arc_header(10), KIND_PAK},
      {"pak_distilled", arc_header(11), KIND_PAK},
      {"arc_end_only", arc_header(0), KIND_UNKNOWN},
      {"arc_unknown_method", arc_header(12), KIND_UNKNOWN},
      {"arc_no_name", arc_header(8, ""), KIND_UNKNOWN},
      {"arc_control_in_name", arc_header(8, "A\x01"), KIND_UNKNOWN},
      {"arc_name_unended", arc_header(8, "ABCDEFGHIJKLM"), KIND_UNKNOWN},
      {"zoo", std::string("ZOO 2.10 Archive.\x1A\0\0\xDC\xA7\xC4\xFD\x22\0\0\0", 28), KIND_ZOO},
      {"zoo_no_tag", padded(std::string("ZOO 2.10 Archive.\x1A", 18)), KIND_UNKNOWN},
      {"lzx", padded(std::string("LZX\0\0\x0C\x0A\x04\0\0", 10)), KIND_LZX},
      {"lzx_text", padded("LZX compression is"), KIND_TEXT},
      {"ace", padded(std::string("\x6B\x28\x31\x00\x00\x00\x90**ACE**", 14)), KIND_ACE},
      // The nine kinds come first: a self-extracting archive stays an
      // executable, and an LHA method name at offset 2 stays LHA.
      {"rar_sfx", padded("MZRar!"), KIND_DOS_EXE},
      {"zip_sfx", padded("PK\x03\x04**ACE**"), KIND_ZIP},
  };
  const Settings on = every_kind();
  for (const auto& c : cases) {
    EXPECT_EQ(classify(c.bytes, on), c.kind) << c.name;
    // Off, every file is what it always was.
    const FileKind before = classify_probe(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                           c.bytes.size());
    EXPECT_EQ(classify(c.bytes, Settings{}), before) << c.name;
    EXPECT_LT(before, KIND_RAR) << c.name;
    if (c.kind >= KIND_RAR) {
      EXPECT_TRUE(before == KIND_UNKNOWN || before == KIND_TEXT) << c.name;
      // On alone, it is found alone.
      Settings alone;
      alone.turn_on(c.kind);
      EXPECT_EQ(classify(c.bytes, alone), c.kind) << c.name;
    }
  }
}

TEST(ClassifyMoreKinds, TheProbeReadsWhatTheKindsThatAreOnNeed) {
  EXPECT_EQ(probe_size(Settings{}), HEADER_PROBE_SIZE);
  Settings zoo;
  zoo.turn_on(KIND_ZOO);
  EXPECT_EQ(probe_size(zoo), 24u);
  EXPECT_EQ(probe_size(every_kind()), LONGEST_PROBE_SIZE);
  // The text test still looks at the first 18 bytes only.
  std::string text = padded("plain") + "\t";
  text.resize(LONGEST_PROBE_SIZE, 'a');
  EXPECT_EQ(classify(text, every_kind()), KIND_TEXT);
}

TEST(KindTag, TheKindsOfTheSettings) {
  const struct {
    const char* word;
    FileKind kind;
    const char* tag;
  } kinds[] = {{"RAR", KIND_RAR, "RAR"}, {"7Z", KIND_7Z, "7-Z"}, {"CAB", KIND_CAB, "CAB"},
               {"TAR", KIND_TAR, "TAR"}, {"ARC", KIND_ARC, "ARC"}, {"PAK", KIND_PAK, "PAK"},
               {"ZOO", KIND_ZOO, "ZOO"}, {"LZX", KIND_LZX, "LZX"}, {"ACE", KIND_ACE, "ACE"}};
  for (const auto& k : kinds) {
    EXPECT_TRUE(is_kind_word(k.word));
    EXPECT_EQ(kind_for_word(k.word), k.kind);
    EXPECT_STREQ(kind_row(k.kind).tag, k.tag);
    EXPECT_TRUE(is_file_kind(k.kind));
  }
  for (const char* word : {"ZIP", "LHA", "rar", "", "TXT"}) EXPECT_FALSE(is_kind_word(word)) << word;
}

// The programs the confinement looks up on PATH: those of the nine kinds,
// and of a kind of the settings only when the settings turn it on; each once,
// however many kinds share it.
TEST(KindRows, ArchiverProgramsOfTheKindsThatAreOn) {
  const std::vector<std::string> byDefault = archiver_programs(Settings{});
  EXPECT_EQ(std::count(byDefault.begin(), byDefault.end(), "uc2"), 1);
  EXPECT_EQ(std::count(byDefault.begin(), byDefault.end(), "unar"), 0);
  Settings settings;
  settings.turn_on(KIND_ARC);
  settings.turn_on(KIND_ZOO);
  const std::vector<std::string> withUnar = archiver_programs(settings);
  EXPECT_EQ(std::count(withUnar.begin(), withUnar.end(), "unar"), 1);
  EXPECT_EQ(std::count(withUnar.begin(), withUnar.end(), "uc2"), 1);
  EXPECT_EQ(std::set<std::string>(withUnar.begin(), withUnar.end()).size(), withUnar.size());
}

}  // namespace

}  // namespace naro::describe
