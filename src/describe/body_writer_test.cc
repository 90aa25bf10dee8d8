/*
 * Pins the exact bytes the body writer puts out, since the mix of CR LF and single LF line ends is
 * part of the format. A table of cases drives begin, text_byte for each input byte and finish into
 * a string sink, across the carriage return rules and both delivery modes. Two separate tests
 * cover what the table cannot reach: held-back bytes and the body of a file without description.
 */
#include "describe/body_writer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace naro::describe {

namespace {

struct BodyCase {
  const char* name;
  CarriageReturn carriageReturn;
  bool batch;
  std::string description;
  std::string expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class BodyLayout : public testing::TestWithParam<BodyCase> {};

TEST_P(BodyLayout, WritesBytes) {
  const BodyCase& c = GetParam();
  ListingStyle style;
  style.delivery = c.batch ? Delivery::INTO_LISTING : Delivery::HERE;
  // Set in single-file cases too, so their expected bytes also prove that the tag line stays out
  // there.
  style.tagLine = "Welcome";
  style.hasTagLine = true;
  platform::StringSink out;
  BodyWriter writer(out, c.carriageReturn, style);
  writer.begin();
  for (char byte : c.description) writer.text_byte(static_cast<uint8_t>(byte));
  writer.finish();
  EXPECT_EQ(out.bytes, c.expected);
}

constexpr CarriageReturn SKIP = CarriageReturn::SKIPPED;
constexpr CarriageReturn DROP = CarriageReturn::DROPPED;
constexpr CarriageReturn DOUBLE = CarriageReturn::DOUBLED;

// In doubled_batch, the CR after A writes one CR LF and the LF a second, and only then does B get
// its indent. The binary case gives its lengths because a NUL would otherwise end the string at
// once.
INSTANTIATE_TEST_SUITE_P(
    Layout, BodyLayout,
    testing::Values(
        BodyCase{"batch_crlf", SKIP, true, "A\r\nB\r\n", " A\r\n B\r\n Welcome\n"},
        BodyCase{"batch_no_final_break", SKIP, true, "A\r\nB", " A\r\n B\n Welcome\n"},
        BodyCase{"single_crlf", SKIP, false, "A\r\nB\r\n", "A\r\nB\r\n"},
        BodyCase{"single_lf_only", DROP, false, "A\nB\n", "A\r\nB\r\n"},
        BodyCase{"doubled_batch", DOUBLE, true, "A\r\nB\r\n", " A\r\n\r\n B\r\n\r\n Welcome\n"},
        BodyCase{"empty_batch", SKIP, true, "", " \n Welcome\n"},
        BodyCase{"empty_single", DROP, false, "", "\n"},
        BodyCase{"blank_line_batch", SKIP, true, "A\r\n\r\nB", " A\r\n \r\n B\n Welcome\n"},
        BodyCase{"blank_line_lf_batch", DROP, true, "A\n\nB", " A\r\n \r\n B\n Welcome\n"},
        // LF then CR: skipped, so the LF ends the text; dropped, so the CR
        // still counts as the start of a line and the closing LF follows.
        BodyCase{"lf_cr_skipped", SKIP, true, "A\n\r", " A\r\n Welcome\n"},
        BodyCase{"lf_cr_dropped", DROP, true, "A\n\r", " A\r\n \n Welcome\n"},
        BodyCase{"lone_cr_dropped", DROP, false, "A\rB", "AB\n"},
        BodyCase{"binary_passes", DROP, false, std::string("\x00\x01\x1B\xB0\xFF", 5),
                 std::string("\x00\x01\x1B\xB0\xFF\n", 6)}),
    [](const testing::TestParamInfo<BodyCase>& info) { return info.param.name; });

// The LF leaves an indent pending; "@E" goes out without it, and x still gets it, hence the space
// between E and x.
TEST(BodyWriter, HeldBackBytesNeitherIndentNorClearTheLineStart) {
  ListingStyle style;
  style.delivery = Delivery::INTO_LISTING;
  platform::StringSink out;
  BodyWriter writer(out, SKIP, style);
  writer.begin();
  writer.text_byte('a');
  writer.text_byte('\n');
  writer.held_back(reinterpret_cast<const uint8_t*>("@E"), 2);
  writer.text_byte('x');
  writer.finish();
  EXPECT_EQ(out.bytes, " a\r\n@E x\n");
}

TEST(BodyWriter, NoDescription) {
  ListingStyle style;
  platform::StringSink single;
  BodyWriter::no_description(single, style);
  EXPECT_EQ(single.bytes, "");
  style.delivery = Delivery::INTO_LISTING;
  // A tag line is on, yet the expected annotation has none: only finish writes it.
  style.hasTagLine = true;
  platform::StringSink batch;
  BodyWriter::no_description(batch, style);
  EXPECT_EQ(batch.bytes, " File has no FILE_ID.DIZ..\n");
}

}  // namespace

}  // namespace naro::describe
