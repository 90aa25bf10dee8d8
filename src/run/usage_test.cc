#include <gtest/gtest.h>

#include "console/console.h"
#include "run/usage.h"

namespace naro::run {

using console::COLOUR_CYAN;
using console::Console;

namespace {

bool is_block(uint8_t c) { return c == 0xDC || c == 0xDF || c == 0xDB || c == 0xDD || c == 0xDE; }
bool is_shading(uint8_t c) { return c == 0xB0 || c == 0xB1 || c == 0xB2; }

class UsageScreen : public testing::Test {
 protected:
  platform::StringSink out, err;
  Console console{platform::ConsoleSinks{&out, &err}};
};

TEST_F(UsageScreen, LogoIsSevenFullRowsAndThirtyCells) {
  console.move_cursor(1, 1);
  // A background the logo's first pieces must keep.
  console.set_background(COLOUR_CYAN);
  draw_logo(console);
  EXPECT_EQ(console.cursor_row(), 8);
  EXPECT_EQ(console.cursor_column(), 31);
  for (int row = 1; row <= 8; ++row) {
    const int width = row < 8 ? 80 : 30;
    for (int column = 1; column <= width; ++column) {
      const uint8_t c = console.char_at(column, row);
      const uint8_t attribute = console.attribute_at(column, row);
      const int cell = (row - 1) * 80 + column;
      SCOPED_TRACE(testing::Message() << "row " << row << " column " << column);
      ASSERT_TRUE(is_block(c) || is_shading(c) || c == ' ');
      if (is_shading(c)) {
        EXPECT_EQ(attribute, 0x19);  // light blue on blue
      } else if (cell <= 90) {
        EXPECT_EQ(attribute, 0x34);  // red on the background the screen had
      } else {
        EXPECT_TRUE(attribute == 0x04 || attribute == 0x14) << int(attribute);
      }
    }
  }
  // The contact line follows in red on black.
  EXPECT_EQ(console.attribute(), 0x04);
}

TEST_F(UsageScreen, TextOnStandardOutputAndContactLineInItsColours) {
  console.move_cursor(1, 1);
  show_usage(console);
  EXPECT_EQ(err.bytes, "\n");
  EXPECT_EQ(out.bytes.substr(0, 4), "\n \xFE ");
  EXPECT_EQ(out.bytes.substr(out.bytes.size() - 30), "For Contact/Bug reports call:\n");
  // Streams are not on a terminal here, so the contact line follows the logo
  // on row 8 after its 30 cells; its eight pieces run blue, light blue, cyan, light cyan, light
  // cyan, cyan, light blue, blue.
  // It is 48 characters long; runs of one colour are collapsed, so the two
  // light cyan pieces show as one.
  std::vector<uint8_t> colours;
  for (int column = 31; column < 31 + 48; ++column) {
    const uint8_t attribute = console.attribute_at(column, 8);
    if (colours.empty() || colours.back() != attribute) colours.push_back(attribute);
  }
  EXPECT_EQ(console.attribute_at(31 + 48, 8), 0x07);
  EXPECT_EQ(colours, (std::vector<uint8_t>{0x01, 0x09, 0x03, 0x0B, 0x03, 0x09, 0x01}));
}

}  // namespace

}  // namespace naro::run
