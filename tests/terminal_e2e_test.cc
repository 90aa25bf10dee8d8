// On a terminal: the logo, the contact line and the progress line are drawn
// with ANSI colours and code page 437 glyphs as UTF-8, and the terminal gets
// its own colours back at the end. What the terminal received is played on a
// small terminal of 80x25, and what that shows is checked.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "fixtures.h"
#include "terminal_screen.h"

namespace {

using e2e::Workspace;

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

const std::string FULL_BLOCK = "\u2588";
const std::string THIN_BAR = "\u2502";
const std::string DESCRIBED_TEXT = "@BEGIN_FILE_ID.DIZ\r\nx\r\n@END_FILE_ID.DIZ\r\n";

// A terminal as most users have one, whatever the tests run under.
e2e::RunOptions on_terminal(std::map<std::string, std::string> environment = {}) {
  e2e::RunOptions options;
  options.terminal = true;
  options.environment = {{"TERM", "xterm"}, {"NO_COLOR", ""}};
  for (const auto& [name, value] : environment) options.environment[name] = value;
  return options;
}

TerminalScreen played(const std::string& bytes) {
  TerminalScreen screen;
  screen.feed(bytes);
  EXPECT_TRUE(screen.unknown().empty()) << screen.unknown()[0];
  return screen;
}

// The row whose text starts with `start`, or 0.
int row_starting(const TerminalScreen& screen, const std::string& start) {
  for (int row = 1; row <= 25; ++row)
    if (screen.row_text(row).compare(0, start.size(), start) == 0) return row;
  return 0;
}

// The run ended as it should on a terminal: in the terminal's own colours,
// the cursor at the start of an empty row.
void expect_ended_cleanly(const TerminalScreen& screen) {
  EXPECT_EQ(screen.attribute(), 0x07);
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(screen.row_text(screen.cursor_row()), std::string(80, ' '));
}

TEST(Terminal, UsageScreenDrawsLogoAndContactLineInColour) {
  Workspace work;
  e2e::RunResult run = work.run({}, on_terminal());
  EXPECT_EQ(run.status, 1);
  TerminalScreen screen = played(run.out);
  // First row: lower half blocks in red, on the background the screen had.
  const int top = row_starting(screen, std::string(" ").append(repeat("\u2584", 78)).append(" "));
  ASSERT_GT(top, 0) << run.out;
  EXPECT_EQ(screen.attribute_at(2, top), 0x04);
  // Shading in light blue on blue, blocks in red on black.
  EXPECT_EQ(screen.row_text(top + 2).substr(0, 7), " " + FULL_BLOCK + "\u2591");
  EXPECT_EQ(screen.attribute_at(2, top + 2), 0x04);
  EXPECT_EQ(screen.attribute_at(3, top + 2), 0x19);
  EXPECT_EQ(row_starting(screen, " \u25A0 Naro Workshop proudly presents \u25A0"), top + 8);
  EXPECT_EQ(run.out.find('\xFE'), std::string::npos);
  const int contact = row_starting(screen, "  --==< The Naro Board BBS");
  ASSERT_GT(contact, top);
  const struct {
    int column;
    uint8_t attribute;
  } colours[] = {{3, 0x01}, {5, 0x09}, {9, 0x03}, {24, 0x0B}};
  for (const auto& piece : colours)
    EXPECT_EQ(screen.attribute_at(piece.column, contact), piece.attribute) << piece.column;
  // The usage screen ends early, but the terminal still gets its colours back.
  expect_ended_cleanly(screen);
}

TEST(Terminal, ProgressLineIsRedrawnInPlace) {
  Workspace work;
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"})
    work.write(name, DESCRIBED_TEXT);
  e2e::RunResult run = work.run({"-B"}, on_terminal());
  EXPECT_EQ(run.status, 0);
  TerminalScreen screen = played(run.out);
  const int line = row_starting(screen, "[TxT][  5:  5]" + repeat(FULL_BLOCK, 40) + " ");
  ASSERT_GT(line, 0) << run.out;
  EXPECT_EQ(screen.row_text(line - 1).substr(0, 20), "Files to process: 5 ");
  // The bar in light blue on blue, the counter in green, its brackets in
  // light green.
  EXPECT_EQ(screen.attribute_at(15, line), 0x19);
  EXPECT_EQ(screen.attribute_at(54, line), 0x19);
  EXPECT_EQ(screen.attribute_at(9, line), 0x02);
  EXPECT_EQ(screen.attribute_at(6, line), 0x0A);
  // Frames may be skipped, but not the first two: five blanks, the counter 0
  // of 5 and 40 thin bars; then the first file's tag, 1 of 5 and 8 full
  // cells. The last is the one above.
  const std::vector<char32_t>& ones = screen.drawn_at(9, line);
  ASSERT_GE(ones.size(), 3u);
  EXPECT_EQ(ones[0], U'0');
  EXPECT_EQ(ones[1], U'1');
  EXPECT_EQ(ones.back(), U'5');
  EXPECT_EQ(screen.drawn_at(8, line), std::vector<char32_t>{});  // blank all along
  EXPECT_EQ(screen.drawn_at(54, line), (std::vector<char32_t>{U'\u2502', U'\u2588'}));
  EXPECT_EQ(screen.drawn_at(22, line), (std::vector<char32_t>{U'\u2502', U'\u2588'}));
  EXPECT_EQ(screen.drawn_at(1, line).front(), U'[');
  expect_ended_cleanly(screen);
}

TEST(Terminal, MessageLandsRightAfterTheKindTag) {
  Workspace work;
  work.write("A.TXT", DESCRIBED_TEXT);
  fixtures::make_deflate64_zip(work.path("B.ZIP"), {{"FILE_ID.DIZ", "zip\r\n"}});
  work.write("C.TXT", DESCRIBED_TEXT);
  e2e::RunOptions options = on_terminal();
  options.replacePath = true;
  options.path = work.path("nothing-here");
  e2e::RunResult run = work.run({"-B"}, options);
  EXPECT_EQ(run.status, 0);
  TerminalScreen screen = played(run.out);
  const int message = row_starting(screen, "[PKZ]Error: Unable to call PKUNZip.");
  ASSERT_GT(message, 0) << run.out;
  // From then on the line is drawn one row lower.
  EXPECT_EQ(screen.row_text(message + 1).substr(0, 14 + 40 * 3),
            "[TxT][  3:  3]" + repeat(FULL_BLOCK, 40));
  expect_ended_cleanly(screen);
}

TEST(Terminal, NoColorMeansNoColourSequences) {
  Workspace work;
  for (const char* name : {"A.TXT", "B.TXT"}) work.write(name, DESCRIBED_TEXT);
  for (const std::vector<std::string>& arguments : {std::vector<std::string>{"-B"}, {}}) {
    e2e::RunResult run = work.run(arguments, on_terminal({{"NO_COLOR", "1"}}));
    TerminalScreen screen = played(run.out);
    EXPECT_FALSE(screen.saw_colour()) << run.out;
    if (arguments.empty()) {
      EXPECT_GT(row_starting(screen, std::string(" ").append(repeat("\u2584", 78)).append(" ")), 0) << run.out;
      EXPECT_GT(row_starting(screen, "  --==< The Naro Board BBS"), 0) << run.out;
    } else {
      EXPECT_GT(row_starting(screen, "[TxT][  2:  2]" + repeat(FULL_BLOCK, 40)), 0) << run.out;
    }
    EXPECT_EQ(screen.cursor_column(), 1);
  }
}

TEST(Terminal, DumbTerminalIsNotDrawnOn) {
  Workspace work;
  for (const char* name : {"A.TXT", "B.TXT"}) work.write(name, DESCRIBED_TEXT);
  // Batch run: the streams' own bytes, as the terminal's line discipline
  // passes them on (LF as CR LF), and nothing else.
  e2e::RunResult run = work.run({"-B"}, on_terminal({{"TERM", "dumb"}}));
  EXPECT_EQ(run.status, 0);
  e2e::RunResult plain = work.run({"-B"});
  std::string expected;
  for (char c : plain.err + plain.out) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(run.out, expected);
  EXPECT_EQ(plain.out, "Files to process: 2\n\r\r\r");

  // Usage screen: no logo, and the text in its own code page 437 bytes.
  run = work.run({}, on_terminal({{"TERM", "dumb"}}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(run.out.find("\u2584"), std::string::npos);
  EXPECT_NE(run.out.find("\r\n \xFE Naro Workshop proudly presents \xFE\r\n"), std::string::npos);
}

}  // namespace
