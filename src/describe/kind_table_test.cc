#include "describe/kind_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <set>
#include <string>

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
    // Its own signature, with every byte it does not look at set, is its kind:
    // no row before it takes it.
    if (row.signature.length > 0) {
      std::string probe(HEADER_PROBE_SIZE, '\x01');
      for (size_t i = 0; i < row.signature.length; ++i)
        if (row.signature.bytes[i] >= 0)
          probe[row.signature.offset + i] = static_cast<char>(row.signature.bytes[i]);
      EXPECT_EQ(classify_probe(reinterpret_cast<const uint8_t*>(probe.data()), probe.size()),
                row.kind);
    }
  }
  // Text and the unsupported kind have no signature and come last: the text
  // test decides between them once every signature has been tried.
  const std::span<const KindRow> rows = kind_rows();
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows[rows.size() - 2].kind, KIND_TEXT);
  EXPECT_EQ(rows.back().kind, KIND_UNKNOWN);
  for (size_t i = 0; i + 2 < rows.size(); ++i) EXPECT_GT(rows[i].signature.length, 0u);
  EXPECT_EQ(&kind_row(static_cast<FileKind>(0)), &rows.back()) << "no code is no format";
}

}  // namespace

}  // namespace naro::describe
