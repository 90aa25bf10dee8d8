// Tests of the screen model (cells, attribute, cursor), of how the standard
// streams move it, and of the bytes the terminal mirror sends.
#include "console/console.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace {

// A console with a terminal of its own; the streams are not on it unless a
// test says so.
struct ConsoleTest : public ::testing::Test {
  StringSink output;
  StringSink error;
  StringSink terminal;

  ConsoleSinks sinks(bool outputOnTerminal = false, bool errorOnTerminal = false) {
    return ConsoleSinks{&output, &error, &terminal, outputOnTerminal, errorOnTerminal};
  }
};

void set_attribute(Console& console, uint8_t attribute) {
  console.set_foreground(attribute & 0x8F);
  console.set_background((attribute >> 4) & 0x07);
}

TEST_F(ConsoleTest, StartsBlankInLightGreyWithTheCursorBottomLeft) {
  Console console(sinks());
  EXPECT_EQ(console.attribute(), 0x07);
  EXPECT_EQ(console.cursor_column(), 1);
  EXPECT_EQ(console.cursor_row(), 25);
  for (int row = 1; row <= SCREEN_ROWS; ++row) {
    EXPECT_EQ(console.row_text(row), std::string(80, ' '));
    for (int column = 1; column <= SCREEN_COLUMNS; ++column)
      ASSERT_EQ(console.attribute_at(column, row), 0x07);
  }
}

TEST_F(ConsoleTest, AttributeOperations) {
  struct Case {
    const char* what;
    uint8_t before;
    std::function<void(Console&)> operation;
    uint8_t after;
  };
  const Case cases[] = {
      {"foreground keeps the background", 0x17, [](Console& c) { c.set_foreground(2); }, 0x12},
      {"foreground drops its own background bits", 0x07,
       [](Console& c) { c.set_foreground(0x1A); }, 0x0A},
      {"foreground sets blink from its bit 7", 0x17, [](Console& c) { c.set_foreground(0x89); },
       0x99},
      {"foreground clears blink", 0x97, [](Console& c) { c.set_foreground(9); }, 0x19},
      {"background keeps foreground and blink", 0x8A, [](Console& c) { c.set_background(1); },
       0x9A},
      {"background has no intensity", 0x0A, [](Console& c) { c.set_background(9); }, 0x1A},
      {"high intensity sets bit 3", 0x12, [](Console& c) { c.high_intensity(); }, 0x1A},
      {"low intensity clears bit 3", 0x1A, [](Console& c) { c.low_intensity(); }, 0x12},
  };
  for (const Case& test : cases) {
    Console console(sinks());
    set_attribute(console, test.before);
    ASSERT_EQ(console.attribute(), test.before) << test.what;
    test.operation(console);
    EXPECT_EQ(console.attribute(), test.after) << test.what;
  }
}

TEST_F(ConsoleTest, TextIsDrawnInTheCurrentAttributeAndWrapsAfterColumn80) {
  Console console(sinks());
  console.move_cursor(79, 3);
  set_attribute(console, 0x1E);
  console.write("xyz");
  EXPECT_EQ(console.char_at(79, 3), 'x');
  EXPECT_EQ(console.char_at(80, 3), 'y');
  EXPECT_EQ(console.char_at(1, 4), 'z');
  EXPECT_EQ(console.attribute_at(1, 4), 0x1E);
  EXPECT_EQ(console.cursor_column(), 2);
  EXPECT_EQ(console.cursor_row(), 4);

  // A row of exactly 80 leaves the cursor at the start of the next one.
  console.move_cursor(1, 5);
  console.write(std::string(80, '\xDC'));
  EXPECT_EQ(console.row_text(5), std::string(80, '\xDC'));
  EXPECT_EQ(console.cursor_column(), 1);
  EXPECT_EQ(console.cursor_row(), 6);
}

TEST_F(ConsoleTest, ControlCharactersOfConsoleText) {
  struct Case {
    const char* text;
    int column, row;
    const char* rowTen;  // start of row 10
  };
  // Each starts at column 3 of row 10.
  const Case cases[] = {
      {"\n", 3, 11, "   "},
      {"ab\nc", 6, 11, "  ab "},
      {"ab\rc", 2, 10, "c ab "},
      {"\b\b\b\bd", 2, 10, "d   "},
      {"a\bb", 4, 10, "  b "},
      {"\a", 3, 10, "    "},
      {"\t", 4, 10, "  \t "},
  };
  for (const Case& test : cases) {
    Console console(sinks());
    console.move_cursor(3, 10);
    console.write(test.text);
    EXPECT_EQ(console.cursor_column(), test.column) << test.text;
    EXPECT_EQ(console.cursor_row(), test.row) << test.text;
    EXPECT_EQ(console.row_text(10).substr(0, strlen(test.rowTen)), test.rowTen) << test.text;
  }
}

TEST_F(ConsoleTest, PastTheBottomTheScreenScrollsInTheCurrentAttribute) {
  Console console(sinks());
  console.move_cursor(1, 1);
  console.write("top");
  console.move_cursor(1, 2);
  console.write("second");
  console.move_cursor(4, 25);
  console.write("bottom");
  set_attribute(console, 0x17);

  console.write("\n");
  EXPECT_EQ(console.row_text(1).substr(0, 7), "second ");
  EXPECT_EQ(console.row_text(24).substr(0, 10), "   bottom ");
  EXPECT_EQ(console.row_text(25), std::string(80, ' '));
  EXPECT_EQ(console.attribute_at(1, 25), 0x17);
  EXPECT_EQ(console.attribute_at(80, 25), 0x17);
  EXPECT_EQ(console.attribute_at(4, 24), 0x07);
  EXPECT_EQ(console.cursor_column(), 10);
  EXPECT_EQ(console.cursor_row(), 25);

  // The wrap on the bottom row scrolls too.
  console.move_cursor(80, 25);
  console.write("z");
  EXPECT_EQ(console.char_at(80, 24), 'z');
  EXPECT_EQ(console.cursor_column(), 1);
  EXPECT_EQ(console.cursor_row(), 25);
}

TEST_F(ConsoleTest, FormattedTextHasNoLengthLimit) {
  Console console(sinks());
  console.printf("%s!", std::string(200, 'p').c_str());
  EXPECT_EQ(console.row_text(23), std::string(80, 'p'));
  EXPECT_EQ(console.row_text(24), std::string(80, 'p'));
  EXPECT_EQ(console.row_text(25).substr(0, 42), std::string(40, 'p') + "! ");

  console.outf("%s", std::string(5000, 'q').c_str());
  EXPECT_EQ(output.bytes, std::string(5000, 'q'));
}

TEST_F(ConsoleTest, ScreenCopyIsCharacterThenAttributeRowByRow) {
  Console console(sinks());
  console.move_cursor(1, 1);
  set_attribute(console, 0x1E);
  console.write("A");
  console.move_cursor(2, 2);
  set_attribute(console, 0x4F);
  console.write("B");
  console.move_cursor(80, 24);  // not the bottom row, which would scroll
  set_attribute(console, 0x02);
  console.write("C");

  uint8_t copy[SCREEN_COPY_SIZE];
  console.save_screen(copy);
  EXPECT_EQ(copy[0], 'A');
  EXPECT_EQ(copy[1], 0x1E);
  EXPECT_EQ(copy[2], ' ');
  EXPECT_EQ(copy[3], 0x07);
  EXPECT_EQ(copy[(80 + 1) * 2], 'B');
  EXPECT_EQ(copy[(80 + 1) * 2 + 1], 0x4F);
  EXPECT_EQ(copy[(23 * 80 + 79) * 2], 'C');
  EXPECT_EQ(copy[(23 * 80 + 79) * 2 + 1], 0x02);
  EXPECT_EQ(copy[3998], ' ');
  EXPECT_EQ(copy[3999], 0x07);

  // Restoring brings back every cell and leaves cursor and attribute alone.
  Console other(sinks());
  other.move_cursor(7, 8);
  other.write("xyz");
  other.restore_screen(copy);
  for (int row = 1; row <= SCREEN_ROWS; ++row) {
    ASSERT_EQ(other.row_text(row), console.row_text(row)) << row;
    for (int column = 1; column <= SCREEN_COLUMNS; ++column)
      ASSERT_EQ(other.attribute_at(column, row), console.attribute_at(column, row));
  }
  EXPECT_EQ(other.cursor_column(), 10);
  EXPECT_EQ(other.cursor_row(), 8);
  EXPECT_EQ(other.attribute(), 0x07);
}

TEST_F(ConsoleTest, StreamTextOnTheTerminalMovesTheModelAsATextStream) {
  struct Case {
    int startColumn;
    const char* text;
    int column, row;
    const char* rowTen;  // start of row 10
  };
  // Each starts on row 10.
  const Case cases[] = {
      {3, "ab", 5, 10, "  ab "},
      {3, "ab\nc", 2, 11, "  ab "},
      {3, "ab\rc", 2, 10, "c ab "},
      {3, "\b\b\b", 1, 10, "    "},
      {3, "\a", 3, 10, "    "},
      {3, "\tx", 10, 10, "        x "},
      {9, "\t", 17, 10, "         "},
      {75, "\t", 1, 11, "   "},
      {80, "z", 1, 11, "   "},
  };
  for (const Case& test : cases) {
    Console console(sinks(true, true));
    console.move_cursor(test.startColumn, 10);
    set_attribute(console, 0x1E);
    console.out(test.text);
    EXPECT_EQ(console.cursor_column(), test.column) << test.text;
    EXPECT_EQ(console.cursor_row(), test.row) << test.text;
    EXPECT_EQ(console.row_text(10).substr(0, strlen(test.rowTen)), test.rowTen) << test.text;
    EXPECT_EQ(output.bytes, test.text);
    output.bytes.clear();
  }

  Console console(sinks(true, true));
  console.move_cursor(3, 10);
  set_attribute(console, 0x1E);
  console.err("E");
  EXPECT_EQ(console.char_at(3, 10), 'E');
  EXPECT_EQ(console.attribute_at(3, 10), 0x1E);
  EXPECT_EQ(error.bytes, "E");
}

TEST_F(ConsoleTest, StreamTextElsewhereLeavesTheModelAlone) {
  Console console(sinks(true, false));
  console.move_cursor(3, 10);
  console.err("elsewhere\n");
  EXPECT_EQ(console.cursor_column(), 3);
  EXPECT_EQ(console.cursor_row(), 10);
  EXPECT_EQ(console.row_text(10), std::string(80, ' '));
  EXPECT_EQ(error.bytes, "elsewhere\n");

  Console other(sinks(false, true));
  other.move_cursor(3, 10);
  other.out("elsewhere\n");
  EXPECT_EQ(other.cursor_column(), 3);
  EXPECT_EQ(other.row_text(10), std::string(80, ' '));
}

TEST_F(ConsoleTest, WithoutATerminalTheStreamsGetOnlyTheirOwnBytes) {
  Console console(ConsoleSinks{&output, &error, nullptr, false, false});
  set_attribute(console, 0x19);
  console.write("\xDB\xB3 text\n\a\r\b");
  console.move_cursor(5, 5);
  console.out("Files to process: 3\n\r");
  console.err("Error: x\n");
  uint8_t copy[SCREEN_COPY_SIZE] = {};
  console.restore_screen(copy);
  set_attribute(console, 0x07);
  console.flush();
  EXPECT_EQ(output.bytes, "Files to process: 3\n\r");
  EXPECT_EQ(error.bytes, "Error: x\n");
}

TEST_F(ConsoleTest, MirrorSendsColoursGlyphsAndRelativeMoves) {
  Console console(sinks());
  console.set_foreground(COLOUR_LIGHT_GREEN);
  console.write("A\xDB");
  console.set_background(COLOUR_BLUE);  // nothing drawn yet: nothing sent
  console.write("\n\xFE");
  console.move_cursor(1, 24);
  console.write("b");
  console.move_cursor(10, 25);
  set_attribute(console, 0x07);
  console.flush();
  EXPECT_EQ(terminal.bytes,
            "\x1b[92;49m"
            "A\xE2\x96\x88"
            "\r\n"            // line feed; the column follows when needed
            "\x1b[2C"
            "\x1b[92;44m"
            "\xE2\x96\xA0"
            "\x1b[1A\r"
            "b"
            "\x1b[0m"         // light grey on black is the terminal's default
            "\x1b[1B\x1b[8C");
  EXPECT_EQ(output.bytes, "");
}

TEST_F(ConsoleTest, MirrorWrapsAfterColumn80WhateverTheTerminalWidth) {
  Console console(sinks());
  console.move_cursor(79, 25);
  console.write("xyz");
  console.flush();
  EXPECT_EQ(terminal.bytes, "\x1b[78Cxy\r\nz");
}

TEST_F(ConsoleTest, MirrorColours) {
  struct Case {
    uint8_t attribute;
    const char* sgr;
  };
  const Case cases[] = {
      {0x02, "\x1b[32;49m"},    {0x06, "\x1b[33;49m"}, {0x08, "\x1b[90;49m"},
      {0x0A, "\x1b[92;49m"},    {0x17, "\x1b[39;44m"}, {0x19, "\x1b[94;44m"},
      {0x4F, "\x1b[97;41m"},    {0x70, "\x1b[30;47m"}, {0x5D, "\x1b[95;45m"},
      {0x87, "\x1b[39;49;5m"},
  };
  for (const Case& test : cases) {
    terminal.bytes.clear();
    Console console(sinks());
    set_attribute(console, test.attribute);
    console.write("x");
    EXPECT_EQ(terminal.bytes, std::string(test.sgr) + "x") << int(test.attribute);
  }

  // Leaving blink switches it off explicitly.
  terminal.bytes.clear();
  Console console(sinks());
  set_attribute(console, 0x87);
  console.write("x");
  set_attribute(console, 0x17);
  console.write("y");
  EXPECT_EQ(terminal.bytes, "\x1b[39;49;5mx\x1b[39;44;25my");
}

TEST_F(ConsoleTest, MirrorGlyphsAreCodePage437InUtf8) {
  struct Case {
    char byte;
    const char* utf8;
  };
  const Case cases[] = {
      {'A', "A"},
      {'~', "~"},
      {'\0', " "},
      {'\x01', "\xE2\x98\xBA"},  // U+263A
      {'\t', "\xE2\x97\x8B"},    // U+25CB
      {'\x1B', "\xE2\x86\x90"},  // U+2190
      {'\x7F', "\xE2\x8C\x82"},  // U+2302
      {'\x80', "\xC3\x87"},      // U+00C7
      {'\xB0', "\xE2\x96\x91"},  // U+2591
      {'\xB3', "\xE2\x94\x82"},  // U+2502
      {'\xDB', "\xE2\x96\x88"},  // U+2588
      {'\xE1', "\xC3\x9F"},      // U+00DF
      {'\xFE', "\xE2\x96\xA0"},  // U+25A0
      {'\xFF', "\xC2\xA0"},      // U+00A0
  };
  for (const Case& test : cases) {
    terminal.bytes.clear();
    Console console(sinks());
    console.write(std::string(1, test.byte));
    console.flush();
    EXPECT_EQ(terminal.bytes, test.utf8) << int(static_cast<uint8_t>(test.byte));
  }
}

TEST_F(ConsoleTest, MirrorSharesASinkWithStandardOutputInOrder) {
  Console console(ConsoleSinks{&terminal, &error, &terminal, true, false});
  console.set_foreground(COLOUR_RED);
  console.write("R");
  console.set_foreground(COLOUR_GREEN);
  console.out("ok\n");  // drawn green on the terminal too, as in the model
  console.write("\xB3");
  console.set_foreground(COLOUR_LIGHT_GREY);
  console.flush();
  EXPECT_EQ(terminal.bytes, "\x1b[31;49mR\x1b[32;49mok\n\xE2\x94\x82\x1b[0m");
  EXPECT_EQ(console.attribute_at(2, 24), 0x02);
  EXPECT_EQ(console.char_at(1, 25), 0xB3);
}

TEST_F(ConsoleTest, StreamTextWrappingOnTheTerminalIsToldToWrap) {
  Console console(sinks(true, false));
  console.write("a");
  console.out(std::string(85, 's'));
  console.flush();
  EXPECT_EQ(output.bytes, std::string(85, 's'));
  EXPECT_EQ(terminal.bytes, "a\r\n");
  EXPECT_EQ(console.row_text(24), "a" + std::string(79, 's'));
  EXPECT_EQ(console.cursor_column(), 7);
  EXPECT_EQ(console.cursor_row(), 25);
}

TEST_F(ConsoleTest, StreamTextBringsTheTerminalToTheModelCursorFirst) {
  Console console(sinks(false, true));
  console.write("ab");
  console.move_cursor(1, 24);
  console.err("E\n");
  console.flush();
  EXPECT_EQ(terminal.bytes, "ab\x1b[1A\r");
  EXPECT_EQ(error.bytes, "E\n");
  EXPECT_EQ(console.cursor_row(), 25);
  EXPECT_EQ(console.cursor_column(), 1);
}

TEST_F(ConsoleTest, RestoreRedrawsOnlyTheChangedCells) {
  Console console(sinks());
  console.write("abc");
  uint8_t copy[SCREEN_COPY_SIZE];
  console.save_screen(copy);
  console.move_cursor(2, 25);
  console.set_foreground(COLOUR_RED);
  console.write("X");
  terminal.bytes.clear();

  console.move_cursor(10, 20);
  console.restore_screen(copy);
  EXPECT_EQ(terminal.bytes, "\x1b[1D\x1b[0mb\x1b[5A\x1b[7C");
  EXPECT_EQ(console.row_text(25).substr(0, 4), "abc ");
  EXPECT_EQ(console.attribute(), 0x04);
}

TEST_F(ConsoleTest, RestoreReturnsToColumn1AfterRedrawingColumn80) {
  Console console(sinks());
  uint8_t copy[SCREEN_COPY_SIZE];
  console.save_screen(copy);
  console.move_cursor(80, 24);
  console.write("QR");
  terminal.bytes.clear();

  console.restore_screen(copy);
  EXPECT_EQ(terminal.bytes, "\x1b[1A\x1b[78C \r\x1b[1B ");
}

}  // namespace
