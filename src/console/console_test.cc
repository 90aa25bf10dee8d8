// Tests of the screen model (cells, attribute, cursor), of how the standard
// streams move it, and of the bytes the terminal mirror sends and what a
// terminal shows from them.
#include "console/console.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "console/screen_keeper.h"
#include "terminal_screen.h"

namespace naro::console {

namespace {

// A clock that moves only when the test moves it.
struct FakeClock : public platform::Clock {
  int64_t now = 1000;
  int64_t milliseconds() const override { return now; }
};

// A terminal sink that counts the writes it gets.
struct CountingSink : public platform::StringSink {
  int writes = 0;
  void write(const void* data, size_t size) override {
    ++writes;
    platform::StringSink::write(data, size);
  }
  using platform::ByteSink::write;
};

// What a terminal shows of the model: every character as its glyph, in its
// colours (for a blank cell only the background shows), the cursor where the
// model has it. Without colours only the characters count.
// On a terminal narrower than 80 columns, the model's rows are cut at its
// width and the cursor stops at its last column.
::testing::AssertionResult shows_model(const TerminalScreen& screen, const Console& console,
                                       bool colour = true, int columns = SCREEN_COLUMNS) {
  for (int row = 1; row <= SCREEN_ROWS; ++row) {
    for (int column = 1; column <= SCREEN_COLUMNS && column <= columns; ++column) {
      const char32_t glyph = glyph_code_point(console.char_at(column, row));
      const uint8_t attribute = console.attribute_at(column, row);
      const uint8_t shown = screen.attribute_at(column, row);
      const uint8_t mask = glyph == U' ' ? 0x70 : 0xFF;
      if (screen.character_at(column, row) != glyph ||
          (colour && (attribute & mask) != (shown & mask)))
        return ::testing::AssertionFailure()
               << "column " << column << " row " << row << ": the model has "
               << int(console.char_at(column, row)) << " in " << int(attribute)
               << ", the terminal shows U+" << std::hex << uint32_t(screen.character_at(column, row))
               << " in " << int(shown);
    }
  }
  const int cursorColumn = std::min(console.cursor_column(), columns);
  if (screen.cursor_column() != cursorColumn || screen.cursor_row() != console.cursor_row())
    return ::testing::AssertionFailure()
           << "the cursor is at " << screen.cursor_column() << "," << screen.cursor_row()
           << " on the terminal and at " << console.cursor_column() << "," << console.cursor_row()
           << " in the model";
  if (!screen.unknown().empty())
    return ::testing::AssertionFailure() << "unknown sequence " << screen.unknown()[0];
  return ::testing::AssertionSuccess();
}

// A terminal whose width and foreground the test sets, and the times the run
// was continued; it counts the questions about its foreground.
struct FakeTerminalState : public platform::TerminalState {
  int width = 80;
  bool foreground = true;
  unsigned continues = 0;
  mutable int asked = 0;
  int columns() const override { return width; }
  bool may_draw() const override {
    ++asked;
    return foreground;
  }
  unsigned continued() const override { return continues; }
};

// A console with a terminal of its own; the streams are not on it unless a
// test says so.
struct ConsoleTest : public ::testing::Test {
  platform::StringSink output;
  platform::StringSink error;
  platform::StringSink terminal;

  platform::ConsoleSinks sinks(bool outputOnTerminal = false, bool errorOnTerminal = false) {
    return platform::ConsoleSinks{&output, &error, &terminal, outputOnTerminal, errorOnTerminal};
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
    const char* sent = nullptr;  // what the terminal gets, when not the text
  };
  // Each starts on row 10. Control characters other than the line breaks
  // are shown as their glyphs, one cell each.
  const Case cases[] = {
      {3, "ab", 5, 10, "  ab "},
      {3, "ab\nc", 2, 11, "  ab "},
      {3, "ab\rc", 2, 10, "c ab "},
      {3, "\b\b\b", 1, 10, "    "},
      {3, "\a", 4, 10, "  \a ", "\u2022"},
      {3, "\tx", 5, 10, "  \tx ", "\u25CBx"},
      {80, "\t", 1, 11, "   ", "\u25CB"},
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
    EXPECT_EQ(output.bytes, test.sent ? test.sent : test.text);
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
  Console console(platform::ConsoleSinks{&output, &error, nullptr, false, false});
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
  console.write("\n");
  console.set_background(COLOUR_BLUE);  // nothing drawn yet: nothing sent
  console.write("\xFE");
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
  console.move_cursor(79, 24);
  console.write("abc");
  console.move_cursor(79, 25);
  console.write("xyz");
  console.flush();
  for (int width : {80, 132}) {
    TerminalScreen screen(width);
    screen.feed(terminal.bytes);
    EXPECT_TRUE(shows_model(screen, console)) << width;
    if (width > 80) {
      EXPECT_EQ(screen.character_at(81, 23), U' ');
    }
  }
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
    Console console(sinks());
    console.write("#");  // so that a blank is sent too
    console.move_cursor(1, 25);
    terminal.bytes.clear();
    console.write(std::string(1, test.byte));
    EXPECT_EQ(terminal.bytes, std::string("\r") + test.utf8) << int(static_cast<uint8_t>(test.byte));
  }
}

TEST_F(ConsoleTest, MirrorSharesASinkWithStandardOutputInOrder) {
  Console console(platform::ConsoleSinks{&terminal, &error, &terminal, true, false});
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
  EXPECT_EQ(console.row_text(24), std::string("a").append(79, 's'));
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

TEST_F(ConsoleTest, ScrolledInRowsAreBlankInTheCurrentAttributeOnTheTerminalToo) {
  Console console(sinks());
  console.set_foreground(COLOUR_LIGHT_GREEN);
  console.write("top\n");
  console.set_background(COLOUR_BLUE);
  console.write("x");  // the terminal has a blue background when it scrolls
  console.write("\n\n");
  console.set_background(COLOUR_RED);
  console.move_cursor(78, 25);
  console.write("wrap");
  console.flush();
  // Whether the terminal fills a new row with its current background or its
  // default one.
  for (bool inBackground : {true, false}) {
    TerminalScreen screen(80, 25, inBackground);
    screen.feed(terminal.bytes);
    EXPECT_TRUE(shows_model(screen, console)) << inBackground;
    EXPECT_EQ(screen.attribute_at(40, 23) & 0x70, 0x10);
    EXPECT_EQ(screen.attribute_at(40, 25) & 0x70, 0x40);
  }
}

// The progress line's redraw for one file: the kind tag, the counter and the
// bar, then a carriage return on standard output.
void redraw(Console& console, int done, int total) {
  console.set_background(COLOUR_BLACK);
  console.set_foreground(COLOUR_GREEN);
  console.write(done % 2 ? "[PKZ]" : "[TxT]");
  console.printf("[%3d:%3d]", done, total);
  console.set_background(COLOUR_BLUE);
  console.set_foreground(COLOUR_LIGHT_BLUE);
  console.write(std::string(done * 40 / total, '\xDB'));
  console.out("\r");
}

// As in a batch run on a terminal: standard output and error are the
// terminal, and the mirror shares its sink with them.
struct PacedConsoleTest : public ::testing::Test {
  FakeClock clock;
  CountingSink tty;

  platform::ConsoleSinks sinks(bool colour = true) {
    platform::ConsoleSinks sinks{&tty, &tty, &tty, true, true};
    sinks.colour = colour;
    sinks.clock = &clock;
    return sinks;
  }
};

TEST_F(PacedConsoleTest, FramesComingFasterThanTheIntervalAreSkippedButNotTheFirstOrTheLast) {
  Console console(sinks());
  console.out("Files to process: 500\n");
  console.write(std::string(40, '\xB3'));
  console.out("\r");
  TerminalScreen first;
  first.feed(tty.bytes);
  EXPECT_EQ(first.row_text(25).substr(0, 6), "\u2502\u2502");

  for (int done = 1; done <= 500; ++done) redraw(console, done, 500);
  // The line as first drawn, after the first file, and nothing since.
  EXPECT_EQ(tty.writes, 3);
  TerminalScreen screen;
  screen.feed(tty.bytes);
  EXPECT_EQ(screen.row_text(25).substr(0, 14), "[PKZ][  1:500]");
  EXPECT_EQ(console.row_text(25).substr(0, 14), "[TxT][500:500]");

  console.flush();
  EXPECT_EQ(tty.writes, 4);
  TerminalScreen last;
  last.feed(tty.bytes);
  EXPECT_TRUE(shows_model(last, console));
}

TEST_F(PacedConsoleTest, TheFirstFramesAreShownWhereStandardOutputGoesElsewhere) {
  platform::StringSink file;
  platform::ConsoleSinks redirected = sinks();
  redirected.standardOutput = &file;
  redirected.outputOnTerminal = false;
  Console console(redirected);
  console.err("\nProcessing current working directory\n");
  for (int done = 0; done <= 100; ++done) redraw(console, done, 100);
  EXPECT_EQ(tty.writes, 3);
  EXPECT_EQ(file.bytes, std::string(101, '\r'));
  // The carriage returns went to the file, yet every frame is drawn over the
  // one before: the line stays one row.
  console.flush();
  TerminalScreen screen;
  screen.feed(tty.bytes);
  EXPECT_TRUE(shows_model(screen, console));
  EXPECT_EQ(screen.row_text(25).substr(0, 14), "[TxT][100:100]");
}

TEST_F(PacedConsoleTest, AFrameIsSentOnceTheIntervalHasPassed) {
  Console console(sinks());
  console.out("\n");
  redraw(console, 0, 10);
  redraw(console, 1, 10);
  const int writes = tty.writes;
  clock.now += 29;
  redraw(console, 2, 10);
  EXPECT_EQ(tty.writes, writes);
  clock.now += 1;
  redraw(console, 3, 10);
  EXPECT_EQ(tty.writes, writes + 1);
  redraw(console, 4, 10);
  EXPECT_EQ(tty.writes, writes + 1);
  // A frame is the model as it is at the first change after the interval:
  // here the next file's tag beside the count of those done.
  TerminalScreen screen;
  screen.feed(tty.bytes);
  EXPECT_EQ(screen.row_text(25).substr(0, 14), "[PKZ][  2: 10]");
}

TEST_F(PacedConsoleTest, StreamTextLandsWhereTheModelsCursorIsAfterSkippedFrames) {
  Console console(sinks());
  console.out("Files to process: 300\n");
  for (int done = 1; done <= 200; ++done) redraw(console, done, 300);
  console.set_background(COLOUR_BLACK);
  console.write("[ARJ]");
  console.err("Error: Unable to call ARJ.\n");
  TerminalScreen screen;
  screen.feed(tty.bytes);
  EXPECT_TRUE(shows_model(screen, console));
  EXPECT_EQ(screen.row_text(24).substr(0, 40), "[ARJ]Error: Unable to call ARJ.\u2588\u2588\u2588");
  EXPECT_EQ(console.row_text(24).substr(0, 33), "[ARJ]Error: Unable to call ARJ.\xDB\xDB");
}

TEST_F(PacedConsoleTest, EndOfTheRunDrawsTheLastFrame) {
  Console console(sinks());
  console.out("\n");
  for (int done = 1; done <= 50; ++done) redraw(console, done, 50);
  console.set_background(COLOUR_BLACK);
  console.set_foreground(COLOUR_LIGHT_GREY);
  console.end_on_terminal();
  TerminalScreen screen;
  screen.feed(tty.bytes);
  EXPECT_EQ(screen.row_text(24).substr(0, 14), "[TxT][ 50: 50]");
  EXPECT_EQ(screen.attribute_at(15, 24), 0x19);
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(screen.cursor_row(), 25);
  EXPECT_EQ(tty.bytes.substr(tty.bytes.size() - 6), "\x1b[0m\r\n");
}

// Many operations of every kind, with the clock moving now and then: whenever
// the terminal is brought up to date it shows exactly the model, on terminals
// of two widths, with colours and without.
TEST_F(PacedConsoleTest, TheTerminalShowsTheModelAfterAnyOperations) {
  for (bool colour : {true, false}) {
    tty.bytes.clear();
    Console console(sinks(colour));
    TerminalScreen narrow(80), wide(100);
    size_t fed = 0;
    auto check = [&](int step) {
      narrow.feed(tty.bytes.substr(fed));
      wide.feed(tty.bytes.substr(fed));
      fed = tty.bytes.size();
      ASSERT_TRUE(shows_model(narrow, console, colour)) << "step " << step << " colour " << colour;
      ASSERT_TRUE(shows_model(wide, console, colour)) << "step " << step << " colour " << colour;
    };
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t range) {
      seed = seed * 1103515245 + 12345;
      return (seed >> 16) % range;
    };
    const std::string LONG(85, 'w');
    const std::string_view TEXTS[] = {"a",    "tag",       "\xDB\xDB\xB3", "x\ny",
                                      "\r",   "\b\bz",     "\xFE\x01\x7F", std::string_view("\0\xFF", 2),
                                      LONG};
    const char* const STREAM[] = {"\r", "Error: x\n", "Files to process: 9\n", "ab\rc", "\b\b",
                                  "t\tab", "\n\n"};
    uint8_t copy[SCREEN_COPY_SIZE];
    console.save_screen(copy);
    for (int step = 0; step < 3000; ++step) {
      switch (next(10)) {
        case 0:
        case 1:
        case 2: {
          console.write(TEXTS[next(9)]);
          break;
        }
        case 3:
          console.set_foreground(static_cast<int>(next(16) | (next(8) == 0 ? 0x80 : 0)));
          console.set_background(static_cast<int>(next(8)));
          break;
        case 4:
          console.move_cursor(static_cast<int>(next(82)), static_cast<int>(next(27)));
          break;
        case 5: {
          std::string_view text = STREAM[next(7)];
          if (next(2))
            console.out(text);
          else
            console.err(text);
          if (text != "\r" && text != "\b\b") check(step);
          break;
        }
        case 6:
          if (next(2))
            console.save_screen(copy);
          else
            console.restore_screen(copy);
          break;
        case 7:
          clock.now += next(40);
          break;
        case 8:
          console.printf("[%3d:%3d]", static_cast<int>(next(1000)), 999);
          break;
        case 9:
          if (next(8) == 0) {
            console.flush();
            check(step);
          }
          break;
      }
      if (HasFatalFailure()) return;
    }
    console.flush();
    check(-1);
  }
}

// The progress line's carriage return after every file does not ask the
// terminal for its foreground: the last answer holds until the run is
// continued or a frame interval has passed. The bytes are those of a terminal
// asked every time.
TEST_F(PacedConsoleTest, TheForegroundIsAskedAgainOnlyWhenItMayHaveChanged) {
  FakeTerminalState state;
  platform::ConsoleSinks watched = sinks();
  watched.terminalState = &state;
  Console console(watched);
  console.out("Files to process: 900\n");
  redraw(console, 0, 900);
  redraw(console, 1, 900);
  const int asked = state.asked;
  for (int done = 2; done <= 300; ++done) redraw(console, done, 900);
  EXPECT_EQ(state.asked, asked);
  clock.now += 30;
  redraw(console, 301, 900);
  EXPECT_GT(state.asked, asked);
  const int afterFrame = state.asked;
  redraw(console, 302, 900);
  EXPECT_EQ(state.asked, afterFrame);
  ++state.continues;
  redraw(console, 303, 900);
  EXPECT_EQ(state.asked, afterFrame + 1);
  for (int done = 304; done <= 900; ++done) redraw(console, done, 900);
  console.end_on_terminal();

  CountingSink always;
  platform::ConsoleSinks asking{&always, &always, &always, true, true};
  asking.clock = &clock;
  clock.now = 1000;
  Console same(asking);
  same.out("Files to process: 900\n");
  for (int done = 0; done <= 900; ++done) {
    if (done == 301) clock.now += 30;
    redraw(same, done, 900);
  }
  same.end_on_terminal();
  EXPECT_EQ(tty.bytes, always.bytes);
  EXPECT_EQ(tty.writes, always.writes);
}

// Moved to the background: once the run is continued, the carriage returns
// go out as standard output's bytes at once and the mirror draws nothing,
// as when the terminal is asked every time. Moved without being continued,
// they wait with the mirror's bytes until the answer no longer holds, and
// nothing is written at all meanwhile; then the terminal is asked again.
TEST_F(PacedConsoleTest, MovedToTheBackgroundTheCarriageReturnsGoOutAsStreamBytes) {
  for (bool continued : {true, false}) {
    SCOPED_TRACE(continued);
    tty.bytes.clear();
    tty.writes = 0;
    FakeTerminalState state;
    platform::ConsoleSinks watched = sinks();
    watched.terminalState = &state;
    Console console(watched);
    console.out("Files to process: 20\n");
    for (int done = 0; done <= 5; ++done) redraw(console, done, 20);
    const std::string shown = tty.bytes;
    const int writes = tty.writes;
    state.foreground = false;
    if (continued) ++state.continues;
    for (int done = 6; done <= 10; ++done) redraw(console, done, 20);
    if (continued) {
      EXPECT_EQ(tty.bytes, shown + "\r\r\r\r\r");
    } else {
      EXPECT_EQ(tty.bytes, shown);
      EXPECT_EQ(tty.writes, writes);
      clock.now += 30;
      redraw(console, 11, 20);
      EXPECT_EQ(tty.bytes, shown + "\r");
    }
    state.foreground = true;
    ++state.continues;
    const int inBackground = tty.writes;
    for (int done = 12; done <= 20; ++done) redraw(console, done, 20);
    console.flush();
    EXPECT_EQ(tty.writes, inBackground + 1);
    TerminalScreen screen;
    screen.feed(tty.bytes);
    EXPECT_TRUE(shows_model(screen, console));
  }
}

TEST_F(PacedConsoleTest, WithoutColourNoColourSequenceIsSent) {
  Console console(sinks(false));
  console.set_foreground(COLOUR_RED);
  console.set_background(COLOUR_BLUE);
  console.write("\xDC\xDC red on blue\n");
  console.set_foreground(COLOUR_LIGHT_GREEN | 0x80);
  console.err("message\n");
  for (int done = 1; done <= 30; ++done) redraw(console, done, 30);
  uint8_t copy[SCREEN_COPY_SIZE] = {};
  console.restore_screen(copy);
  console.write("after");
  console.end_on_terminal();
  TerminalScreen screen;
  screen.feed(tty.bytes);
  EXPECT_FALSE(screen.saw_colour());
  EXPECT_EQ(screen.row_text(24).substr(0, 5), "after");
  EXPECT_TRUE(screen.unknown().empty());
}

}  // namespace

namespace {

// Bytes from outside on a stream that is a terminal, mirrored or not: shown
// as glyphs unless they are printable or valid UTF-8 other than C1; a stream
// that is no terminal gets them as they are.
TEST_F(ConsoleTest, OutsideBytesReachATerminalStreamAsGlyphs) {
  const struct {
    const char* text;
    const char* shown;
  } cases[] = {
      {"\x1b]52;c;SU5K\a", "\u2190]52;c;SU5K\u2022"},  // OSC 52 and BEL
      {"\x1b[2J", "\u2190[2J"},                        // CSI
      {"\x9b""31m", "\u00A2""31m"},                    // C1 CSI as one byte
      {"\xc2\x9b", "\u252C\u00A2"},                    // C1 CSI in UTF-8
      {"\x7f\x01\t\b", "\u2302\u263A\u25CB\u25D8"},
      {"\xc3\x84 \xe2\x82\xac \xf0\x9f\x98\x80", "\xc3\x84 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xc0\x80", "\u2514\u00C7"},                    // overlong
      {"\xed\xa0\x80", "\u03C6\u00E1\u00C7"},          // a surrogate
      {"\xe2\x82", "\u0393\u00E9"},                    // cut short
      {"\xff", "\u00A0"},
      {"a\r\nb", "a\r\nb"},
  };
  for (const auto& test : cases) {
    Console mirrored(sinks(true, true));
    mirrored.err(test.text);
    mirrored.out(test.text);
    EXPECT_EQ(error.bytes, test.shown) << test.text;
    EXPECT_EQ(output.bytes, test.shown) << test.text;
    error.bytes.clear();
    output.bytes.clear();

    platform::ConsoleSinks plain{&output, &error, nullptr, false, false};
    plain.errorIsTerminal = true;
    Console unmirrored(plain);
    unmirrored.err(test.text);
    unmirrored.out(test.text);
    EXPECT_EQ(error.bytes, test.shown) << test.text;
    EXPECT_EQ(output.bytes, test.text) << test.text;
    error.bytes.clear();
    output.bytes.clear();
  }
}

// A 40-column terminal: the progress line, which is redrawn, is cut at its
// width; stream text, written once, wraps as the terminal wraps it, and the
// line drawn after it stands right below it. Made wider, the terminal gets
// the rest of the progress line, and nothing of the text again.
TEST_F(ConsoleTest, ANarrowTerminalCutsTheProgressLineAndWrapsStreamText) {
  FakeTerminalState state;
  state.width = 40;
  platform::ConsoleSinks narrow = sinks(true, true);
  narrow.standardOutput = &terminal;
  narrow.standardError = &terminal;
  narrow.terminalState = &state;
  Console console(narrow);
  console.out("Files to process: 3\n");
  console.set_foreground(COLOUR_LIGHT_BLUE);
  console.write(std::string(54, '\xB3'));
  console.out("\r");
  console.write("[ARJ]");
  console.err("Error: a message long enough to pass column forty.\n");
  console.write(std::string(60, '\xDB'));
  console.out("\r");
  console.flush();
  EXPECT_EQ(console.row_text(24).substr(0, 55),
            "[ARJ]Error: a message long enough to pass column forty.");
  TerminalScreen screen(40);
  screen.feed(terminal.bytes);
  std::string bar;
  for (int i = 0; i < 40; ++i) bar += "\u2588";
  const std::vector<std::string> lines = {
      "Files to process: 3", "[ARJ]Error: a message long enough to pass column forty.", bar};
  EXPECT_EQ(screen.lines(), lines) << terminal.bytes;
  EXPECT_TRUE(screen.unknown().empty());
  EXPECT_EQ(screen.cursor_column(), 1);

  state.width = 80;
  screen.resize(80);
  const size_t fed = terminal.bytes.size();
  console.flush();
  screen.feed(terminal.bytes.substr(fed));
  for (int i = 40; i < 60; ++i) bar += "\u2588";
  EXPECT_EQ(screen.row_text(23), "[ARJ]Error: a message long enough to pas" + std::string(40, ' '));
  EXPECT_EQ(screen.row_text(24), "s column forty." + std::string(65, ' '));
  EXPECT_EQ(screen.row_text(25), bar + std::string(20, ' '));
}

// What the streams write while the screen is kept (a message over an
// archiver's run) is wiped by the restore: it never reaches the terminal,
// which shows the model as it was, with no row scrolled away. A stream that
// is not the terminal gets its bytes all the same.
TEST_F(ConsoleTest, AMessageTheRestoreWipesNeverReachesTheTerminal) {
  platform::ConsoleSinks shared = sinks(true, true);
  shared.standardOutput = &terminal;
  shared.standardError = &terminal;
  Console console(shared);
  console.out("Files to process: 1\n");
  console.write("[UC2]");
  {
    ScreenKeeper keeper(console, true);
    console.err("Error: Unable to call UC2.\n");
  }
  console.write("[  1:  1]");
  console.out("\r");
  console.end_on_terminal();
  TerminalScreen screen;
  screen.feed(terminal.bytes);
  EXPECT_EQ(screen.lines(), (std::vector<std::string>{"Files to process: 1", "[UC2][  1:  1]"}))
      << terminal.bytes;
  EXPECT_EQ(terminal.bytes.find("Unable"), std::string::npos);

  Console redirected(sinks(true, false));
  {
    ScreenKeeper keeper(redirected, true);
    redirected.err("Error: Unable to call UC2.\n");
  }
  EXPECT_EQ(error.bytes, "Error: Unable to call UC2.\n");
}

// A name from outside, quoted in a message: its line breaks are no line
// breaks of the message, so on a terminal they are shown as their glyphs (and
// drawn as cells in the model); the message's own line break stays one. A
// stream that is no terminal keeps the bytes.
TEST_F(ConsoleTest, ALineBreakInAQuotedNameIsShownAsItsGlyph) {
  const std::string text = "Processing: L\nline\rcr.TXT Error.\n";
  const Quote name{12, 13};
  const std::string shown = "Processing: L\u25D9line\u266Acr.TXT Error.\n";
  Console mirrored(sinks(true, true));
  mirrored.err(text, name);
  EXPECT_EQ(error.bytes, shown);
  EXPECT_EQ(mirrored.row_text(24).substr(0, 32), "Processing: L\nline\rcr.TXT Error.");
  error.bytes.clear();

  platform::ConsoleSinks plain{&output, &error, nullptr, false, false};
  plain.errorIsTerminal = true;
  Console unmirrored(plain);
  unmirrored.err(text, name);
  EXPECT_EQ(error.bytes, shown);
  error.bytes.clear();

  plain.errorIsTerminal = false;
  Console redirected(plain);
  redirected.err(text, name);
  EXPECT_EQ(error.bytes, text);
}

// In the background nothing reaches the terminal; once in the foreground the
// next frame shows the model as it is by then.
TEST_F(ConsoleTest, NothingIsDrawnInTheBackground) {
  FakeTerminalState state;
  state.foreground = false;
  platform::ConsoleSinks background = sinks();
  background.terminalState = &state;
  Console console(background);
  console.write("drawn later\a");
  console.out("\r");
  console.err("to a file\n");
  console.flush();
  console.end_on_terminal();
  EXPECT_EQ(terminal.bytes, "");
  EXPECT_EQ(output.bytes, "\r");
  EXPECT_EQ(error.bytes, "to a file\n");

  state.foreground = true;
  console.flush();
  TerminalScreen screen;
  screen.feed(terminal.bytes);
  EXPECT_TRUE(shows_model(screen, console));
}

}  // namespace

}  // namespace naro::console
