// Tests of the progress line: the cells and attributes it leaves on the screen
// model, with standard output on the terminal as in a normal batch run.
#include "console/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"

namespace naro::console {

namespace {

const uint8_t BRACKET = 0x0A;  // light green on black
const uint8_t COUNTER = 0x02;  // green on black
const uint8_t BAR = 0x19;      // light blue on blue

struct ProgressTest : public ::testing::Test {
  platform::StringSink output;
  platform::StringSink error;
  platform::StringSink terminal;
  Console console{platform::ConsoleSinks{&output, &error, &terminal, true, true}};
  ProgressLine progress{console};

  // What the kind tag leaves: five cells, cursor at column 6.
  void draw_tag(const char* tag) {
    console.write("[");
    console.write(tag);
    console.write("]");
  }

  std::string line() { return console.row_text(console.cursor_row()); }
};

TEST_F(ProgressTest, StartAnnouncesTheCountAndDrawsTheEmptyLine) {
  progress.start(5);
  EXPECT_EQ(progress.files_total(), 5u);
  EXPECT_EQ(output.bytes, "Files to process: 5\n\r");
  EXPECT_EQ(console.row_text(24).substr(0, 20), "Files to process: 5 ");
  EXPECT_EQ(line(), "     [  0:  5]" + std::string(40, '\xB3') + std::string(26, ' '));
  EXPECT_EQ(console.cursor_column(), 1);

  const int row = console.cursor_row();
  for (int column = 1; column <= 6; ++column)
    EXPECT_EQ(console.attribute_at(column, row), BRACKET) << column;
  for (int column = 7; column <= 13; ++column)
    EXPECT_EQ(console.attribute_at(column, row), COUNTER) << column;
  EXPECT_EQ(console.attribute_at(14, row), BRACKET);
  for (int column = 15; column <= 54; ++column)
    EXPECT_EQ(console.attribute_at(column, row), BAR) << column;
  EXPECT_EQ(console.attribute_at(55, row), 0x07);
  // Foreground 7 on the bar's blue background.
  EXPECT_EQ(console.attribute(), 0x17);
}

TEST_F(ProgressTest, AdvanceRedrawsCounterAndBarAfterTheTag) {
  progress.start(5);
  output.bytes.clear();
  draw_tag("PKZ");
  progress.advance();
  EXPECT_EQ(progress.files_done(), 1u);
  EXPECT_EQ(output.bytes, "\r");
  EXPECT_EQ(console.cursor_column(), 1);
  EXPECT_EQ(line(), "[PKZ][  1:  5]" + std::string(8, '\xDB') + std::string(32, '\xB3') +
                        std::string(26, ' '));

  const int row = console.cursor_row();
  EXPECT_EQ(console.attribute_at(6, row), BRACKET);
  for (int column = 7; column <= 13; ++column)
    EXPECT_EQ(console.attribute_at(column, row), COUNTER) << column;
  EXPECT_EQ(console.attribute_at(14, row), BRACKET);
  for (int column = 15; column <= 22; ++column)
    EXPECT_EQ(console.attribute_at(column, row), BAR) << column;
  // The foreground is left as the bar had it.
  EXPECT_EQ(console.attribute(), BAR);
}

TEST_F(ProgressTest, BarShowsTheShareDoneRoundedUpToWholeCells) {
  struct Case {
    int done, total, cells;
  };
  const Case cases[] = {
      {1, 5, 8}, {1, 3, 14}, {2, 3, 27}, {3, 3, 40},
      {4, 3, 40},  // a file the count did not see: never past the bar's end
      {1, 0, 40},  // nothing counted at all
      {2, 0, 40},
  };
  for (const Case& test : cases) {
    Console console(platform::ConsoleSinks{&output, &error, nullptr, true, true});
    ProgressLine progress(console);
    progress.start(static_cast<uint64_t>(test.total));
    for (int i = 1; i < test.done; ++i) progress.advance();
    console.write("\r[PKZ]");
    progress.advance();

    std::string row = console.row_text(console.cursor_row());
    std::string expected = std::string(test.cells, '\xDB');
    if (test.cells < 40)
      expected += std::string(40 - test.cells, '\xB3');
    expected += ' ';
    EXPECT_EQ(row.substr(14, expected.size()), expected) << test.done << " of " << test.total;
    EXPECT_EQ(console.attribute_at(14 + test.cells, console.cursor_row()), BAR);
  }
}

TEST_F(ProgressTest, CounterWidensFrom1000AndPushesTheBarRight) {
  progress.start(1000);
  EXPECT_EQ(line().substr(0, 16), "     [  0:1000]\xB3");
  EXPECT_EQ(line().substr(15, 41), std::string(40, '\xB3') + " ");

  for (int i = 0; i < 999; ++i) progress.advance();
  draw_tag("TxT");
  progress.advance();
  EXPECT_EQ(line().substr(0, 56), "[TxT][1000:1000]" + std::string(40, '\xDB'));
  EXPECT_EQ(console.attribute_at(16, console.cursor_row()), BRACKET);
  EXPECT_EQ(console.attribute_at(17, console.cursor_row()), BAR);
}

// The bar starts a cell further right for every digit the counter gains, and
// its empty part is drawn there too.
TEST_F(ProgressTest, AfterTheCounterWidensTheBarStillHas40Cells) {
  progress.start(12000);
  for (int i = 0; i < 9999; ++i) progress.advance();
  draw_tag("UC2");
  progress.advance();
  EXPECT_EQ(line().substr(0, 59),
            "[UC2][10000:12000]" + std::string(34, '\xDB') + std::string(6, '\xB3') + " ");
  EXPECT_EQ(console.attribute_at(58, console.cursor_row()), BAR);
}

TEST_F(ProgressTest, MessageOnStandardErrorPushesTheLineDownARow) {
  progress.start(3);
  draw_tag("UC2");
  console.err("Error: Unable to call UC2.\n");
  progress.advance();
  EXPECT_EQ(console.row_text(24).substr(0, 40),
            "[UC2]Error: Unable to call UC2." + std::string(9, '\xB3'));
  EXPECT_EQ(line().substr(0, 23), "[  1:  3]" + std::string(14, '\xDB'));
}

// Counts past what 16 bits hold: the true count, the fields widened, the bar
// at its 40 cells.
TEST_F(ProgressTest, CountersNeverWrap) {
  progress.start(70000);
  EXPECT_EQ(output.bytes, "Files to process: 70000\n\r");
  for (int i = 0; i < 70001; ++i) progress.advance();
  EXPECT_EQ(progress.files_done(), 70001u);
  EXPECT_EQ(line().substr(0, 54), "[70001:70000]" + std::string(40, '\xDB') + "\xB3");
}

// A file left out of the listing draws no tag: the counter is drawn in its
// place after the last tag all the same.
TEST_F(ProgressTest, FileWithoutATagStillAdvancesInPlace) {
  progress.start(2);
  draw_tag("PKZ");
  progress.advance();
  progress.advance_without_tag();
  EXPECT_EQ(line().substr(0, 54), "[PKZ][  2:  2]" + std::string(40, '\xDB'));
  EXPECT_EQ(console.cursor_column(), 1);
}

}  // namespace

}  // namespace naro::console
