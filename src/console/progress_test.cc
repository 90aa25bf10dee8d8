// Tests of the progress line: the cells and attributes it leaves on the screen
// model, with standard output on the terminal as in a normal batch run.
#include "console/progress.h"

#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "run/run_state.h"

namespace {

const uint8_t BRACKET = 0x0A;  // light green on black
const uint8_t COUNTER = 0x02;  // green on black
const uint8_t BAR = 0x19;      // light blue on blue

struct ProgressTest : public ::testing::Test {
  StringSink output;
  StringSink error;
  StringSink terminal;
  Console console{ConsoleSinks{&output, &error, &terminal, true, true}};

  void SetUp() override { reset_run_state(); }

  // What the kind tag leaves: five cells, cursor at column 6.
  void draw_tag(const char* tag) {
    console.write("[");
    console.write(tag);
    console.write("]");
  }

  std::string line() { return console.row_text(console.cursor_row()); }
};

TEST_F(ProgressTest, StartAnnouncesTheCountAndDrawsTheEmptyLine) {
  start_progress(console, 5);
  EXPECT_EQ(runState.filesTotal, 5);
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
  start_progress(console, 5);
  output.bytes.clear();
  draw_tag("PKZ");
  advance_progress(console);
  EXPECT_EQ(runState.filesDone, 1);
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
      {4, 3, 54},  // a file the count did not see
      {1, 0, 40},  // nothing counted at all
      {2, 0, 40},
  };
  for (const Case& test : cases) {
    reset_run_state();
    Console console(ConsoleSinks{&output, &error, nullptr, true, true});
    start_progress(console, test.total);
    runState.filesDone = static_cast<uint16_t>(test.done - 1);
    console.write("[PKZ]");
    advance_progress(console);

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
  start_progress(console, 1000);
  EXPECT_EQ(line().substr(0, 16), "     [  0:1000]\xB3");
  EXPECT_EQ(line().substr(15, 41), std::string(40, '\xB3') + " ");

  runState.filesDone = 999;
  draw_tag("TxT");
  advance_progress(console);
  EXPECT_EQ(line().substr(0, 56), "[TxT][1000:1000]" + std::string(40, '\xDB'));
  EXPECT_EQ(console.attribute_at(16, console.cursor_row()), BRACKET);
  EXPECT_EQ(console.attribute_at(17, console.cursor_row()), BAR);
}

TEST_F(ProgressTest, MessageOnStandardErrorPushesTheLineDownARow) {
  start_progress(console, 3);
  draw_tag("PKZ");
  console.err("Error: Unable to call PKUNZip.\n");
  advance_progress(console);
  EXPECT_EQ(console.row_text(24).substr(0, 40),
            "[PKZ]Error: Unable to call PKUNZip.\xB3\xB3\xB3\xB3\xB3");
  EXPECT_EQ(line().substr(0, 23), "[  1:  3]" + std::string(14, '\xDB'));
}

}  // namespace
