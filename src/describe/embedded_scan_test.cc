#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <random>
#include <string>

#include "describe/body_writer.h"
#include "describe/extractors.h"
#include "describe/kind_table.h"

namespace naro::describe {

namespace {

struct ScanCase {
  const char* name;
  FileKind kind;
  std::string window;
  bool batch;
  std::string expected;
  Extracted result;
};

constexpr Extracted FOUND = Extracted::DESCRIPTION;
constexpr Extracted NOT_FOUND = Extracted::NONE;

std::string bytes(const char* data, size_t size) { return std::string(data, size); }

void PrintTo(const ScanCase& c, std::ostream* os) { *os << c.name; }

class EmbeddedScan : public testing::TestWithParam<ScanCase> {};

TEST_P(EmbeddedScan, WritesBody) {
  const ScanCase& c = GetParam();
  ListingStyle style;
  style.delivery = c.batch ? Delivery::INTO_LISTING : Delivery::HERE;
  if (c.batch) {
    style.tagLine = "Welcome";
    style.hasTagLine = true;
  }
  const std::span<const uint8_t> window(reinterpret_cast<const uint8_t*>(c.window.data()),
                                        c.window.size());
  platform::StringSink out;
  EXPECT_EQ(scan_embedded_description(out, window, *kind_row(c.kind).markers, style), c.result);
  EXPECT_EQ(out.bytes, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Markers, EmbeddedScan,
    testing::Values(
        ScanCase{"amiga_line", KIND_AMIGA_EXE, bytes("junkFLIDT\n\0\0rest", 17), false, "T\r\n",
                 FOUND},
        ScanCase{"dos_crlf_doubles", KIND_DOS_EXE, bytes("FLIDT\r\n\0\0FL", 11), false, "T\r\n\r\n",
                 FOUND},
        ScanCase{"dos_crlf_batch", KIND_DOS_EXE, bytes("FLIDA\r\nB\r\n\0\0FL", 14), true,
                 " A\r\n\r\n B\r\n\r\n Welcome\n", FOUND},
        // A lone zero vanishes with the Amiga end marker.
        ScanCase{"amiga_lone_zero", KIND_AMIGA_EXE, bytes("FLIDa\0b\0\0", 9), false, "ab\n", FOUND},
        // 00 00 and a byte that is not "F": the zeros vanish, the byte is text.
        ScanCase{"dos_two_zeros_then_x", KIND_DOS_EXE, bytes("FLIDab\0\0xc\0\0FL", 15), false,
                 "abxc\n", FOUND},
        // Three zeros: the third is written; "F" and "L" follow as text.
        ScanCase{"dos_three_zeros", KIND_DOS_EXE, bytes("FLIDab\0\0\0FLc", 13), false,
                 bytes("ab\0FLc\n", 7), FOUND},
        // Five zeros and "FL" end the copy after one zero byte.
        ScanCase{"dos_five_zeros", KIND_DOS_EXE, bytes("FLIDab\0\0\0\0\0FLc", 15), false,
                 bytes("ab\0\n", 4), FOUND},
        ScanCase{"dos_no_end_marker", KIND_DOS_EXE, bytes("FLIDabc", 7), false, "abc\n", FOUND},
        // Held bytes at the end of the window are dropped.
        ScanCase{"dos_held_at_end", KIND_DOS_EXE, bytes("FLIDabc\0\0F", 10), false, "abc\n", FOUND},
        ScanCase{"not_found_single", KIND_DOS_EXE, "no marker here", false, "", NOT_FOUND},
        ScanCase{"not_found_batch", KIND_DOS_EXE, "no marker here", true,
                 " File has no FILE_ID.DIZ..\n", NOT_FOUND},
        // The byte that broke a partial match is not compared again.
        ScanCase{"start_after_own_first_byte", KIND_DOS_EXE, bytes("FFLIDx\0\0FL", 10), false, "",
                 NOT_FOUND},
        ScanCase{"start_after_fl", KIND_DOS_EXE, bytes("FLFLIDx\0\0FL", 11), false, "", NOT_FOUND},
        ScanCase{"start_found_later", KIND_DOS_EXE, bytes("FFLID FLIDok\0\0FL", 16), false, "ok\n",
                 FOUND},
        // DMS: 14 bytes of the track header are skipped; "TR" FF ends.
        ScanCase{"dms", KIND_DMS,
                 bytes("xxTR\0P\0\0"
                       "12345678901234"
                       "Hello\nTR\xFFzz",
                       33),
                 false, "Hello\r\n", FOUND},
        ScanCase{"dms_t_line_batch", KIND_DMS,
                 bytes("TR\0P\0\0"
                       "12345678901234"
                       "a\nTop\nTRy\nTR\xFF",
                       33),
                 true, " a\r\nT op\r\nTR y\r\n Welcome\n", FOUND},
        // A last "T" before "TR" FF: the copy runs on.
        ScanCase{"dms_last_t", KIND_DMS,
                 bytes("TR\0P\0\0"
                       "12345678901234"
                       "aTTR\xFF"
                       "b",
                       26),
                 false,
                 "aTTR\xFF"
                 "b\n",
                 FOUND},
        ScanCase{"dms_short_after_start_single", KIND_DMS,
                 bytes("TR\0P\0\0"
                       "1234",
                       10),
                 false, "\n", FOUND},
        ScanCase{"dms_short_after_start_batch", KIND_DMS,
                 bytes("TR\0P\0\0"
                       "1234",
                       10),
                 true, " \n Welcome\n", FOUND},
        // A CR after a line break in batch mode: indentation, then CR LF,
        // then the closing LF.
        ScanCase{"amiga_ends_lf_cr", KIND_AMIGA_EXE, bytes("FLIDa\n\r\0\0", 9), true,
                 " a\r\n \r\n\n Welcome\n", FOUND}),
    [](const testing::TestParamInfo<ScanCase>& info) { return info.param.name; });

// The scan's rules as a plain loop over the bytes, one at a time: what the
// scan must give on any window.
Extracted scan_byte_by_byte(platform::ByteSink& output, const std::string& window,
                            const MarkerSet& markers, const ListingStyle& style) {
  const auto* data = reinterpret_cast<const uint8_t*>(window.data());
  size_t position = 0;
  uint32_t matched = 0;
  while (position < window.size() && matched < markers.startLength) {
    matched = data[position] == markers.start[matched] ? matched + 1 : 0;
    ++position;
  }
  if (matched < markers.startLength) {
    BodyWriter::no_description(output, style);
    return Extracted::NONE;
  }
  BodyWriter writer(output, CarriageReturn::DOUBLED, style);
  writer.begin();
  matched = 0;
  uint8_t held[4];
  for (position += markers.skipAfterStart; position < window.size(); ++position) {
    const uint8_t byte = data[position];
    if (byte == markers.end[matched]) {
      held[matched++] = byte;
      if (matched == markers.endLength) break;
      continue;
    }
    uint32_t length = 0;
    while (length < matched && held[length] != 0) ++length;
    writer.held_back(held, length);
    matched = 0;
    writer.text_byte(byte);
  }
  writer.finish();
  return Extracted::DESCRIPTION;
}

// Windows drawn mostly from the markers' own bytes, so that partial matches,
// broken ones and runs of first bytes come up all the time.
TEST(EmbeddedScan, AgreesWithTheByteLoopOnDrawnWindows) {
  std::mt19937 draw(20270102);
  for (FileKind kind : {KIND_DMS, KIND_AMIGA_EXE, KIND_DOS_EXE}) {
    const MarkerSet& markers = *kind_row(kind).markers;
    std::string alphabet = "x\r\n";
    alphabet.append(reinterpret_cast<const char*>(markers.start), markers.startLength);
    alphabet.append(reinterpret_cast<const char*>(markers.end), markers.endLength);
    for (int trial = 0; trial < 20000; ++trial) {
      std::string window(draw() % 80, '\0');
      for (char& byte : window) byte = alphabet[draw() % alphabet.size()];
      // Now and then a whole start marker, to reach the copy more often.
      if (trial % 3 == 0 && !window.empty())
        window.insert(draw() % window.size(), reinterpret_cast<const char*>(markers.start),
                      markers.startLength);
      ListingStyle style;
      if (trial % 2 == 1) {
        style.delivery = Delivery::INTO_LISTING;
        style.tagLine = "Tag";
        style.hasTagLine = true;
      }
      platform::StringSink expected, got;
      const Extracted want = scan_byte_by_byte(expected, window, markers, style);
      const std::span<const uint8_t> span(reinterpret_cast<const uint8_t*>(window.data()),
                                          window.size());
      ASSERT_EQ(scan_embedded_description(got, span, markers, style), want) << window;
      ASSERT_EQ(got.bytes, expected.bytes) << window;
    }
  }
}

}  // namespace

}  // namespace naro::describe
