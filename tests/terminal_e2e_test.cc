// On a terminal: the logo, the contact line and the progress line are drawn
// with ANSI colours and code page 437 glyphs as UTF-8, and the terminal gets
// its own colours back at the end. What the terminal received is played on a
// small terminal of 80x25, and what that shows is checked.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "e2e.h"
#include "kind_fixtures.h"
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
void expect_ended_cleanly_at(const TerminalScreen& screen, int columns) {
  EXPECT_EQ(screen.attribute(), 0x07);
  EXPECT_EQ(screen.cursor_column(), 1);
  EXPECT_EQ(screen.row_text(screen.cursor_row()), std::string(static_cast<size_t>(columns), ' '));
}

void expect_ended_cleanly(const TerminalScreen& screen) { expect_ended_cleanly_at(screen, 80); }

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

// A message lands where the cursor stands, right after the kind tag, and
// from then on the progress line is drawn one row lower. Of the kinds, one
// read with unar (turned on in the settings) keeps no screen, so its message
// stays where it was written.
TEST(Terminal, MessageLandsRightAfterTheKindTag) {
  Workspace work;
  e2e::RunOptions options = work.board("bin/NARO.EXE", "");
  work.write("bin/NARO.CFG", "kinds = zoo\n");
  work.write("area/A.TXT", DESCRIBED_TEXT);
  fixtures::make_zoo(work.path("area/B.ZOO"), {{"FILE_ID.DIZ", "zoo\r\n"}});
  work.write("area/C.TXT", DESCRIBED_TEXT);
  for (const auto& [name, value] : on_terminal().environment) options.environment[name] = value;
  options.terminal = true;
  options.replacePath = true;
  options.path = work.path("nothing-here");
  e2e::RunResult run = work.run({"-B"}, options);
  EXPECT_EQ(run.status, 0);
  TerminalScreen screen = played(run.out);
  const int message = row_starting(screen, "[ZOO]Error: Unable to call UNAR.");
  ASSERT_GT(message, 0) << run.out;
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

namespace {

// What a run on a pseudo-terminal shows, case by case: the progress line
// drawn in place and cut at the terminal's width, the tag of the file waited
// on, a run in the background, and bytes from outside that must reach no
// terminal as a control sequence while the outputs keep them exactly.
struct ShownCase {
  const char* name;
  // Empty text files before and after `files`, named so that they sort
  // around them ("0000.TXT" ..., "Y0000.TXT" ...).
  int textBefore;
  std::vector<std::pair<std::string, std::string>> files;
  int textAfter;
  std::vector<std::string> arguments;
  int columns;
  bool redirected;  // standard output and error go to files
  bool background;  // under tostop, in the background
  // The progress line at the end and while the run waits on the slow file:
  // its text up to the bar and the bar's full cells; "" for none.
  std::string line;
  int lineFull;
  std::string waiting;
  int waitingFull;
  // A row of the screen that must start with this, "" for none.
  std::string row;
  // The outputs, byte for byte (nullptr: not looked at).
  const char* out;
  const char* err;
  const char* diz;
  std::string listingHas;
};

const std::string SLOW_UC2 = "X.UC2";
const std::string OUTSIDE_NAME = "\x1b]52;c;SU5K\a\x1b[2J\xc2\x9b""31m\x9b.TXT";
const std::string OUTSIDE_TEXT =
    "@BEGIN_FILE_ID.DIZ\r\n\x1b]0;title\a\x1b[2J\xc2\x9b""1m\x9b\xff\r\n@END_FILE_ID.DIZ\r\n";
// The name and the description with the C1 controls, an invalid byte and no
// control character below 0x20, which the batch search leaves out.
const std::string C1_NAME = "\xc2\x9b""2J\x9b\xff.TXT";

// The row as a terminal of `columns` shows it: `text`, `full` full cells, the
// rest of the 40 thin, cut at the width.
std::string expected_row(const std::string& text, int full, int columns) {
  std::string row = text + repeat(FULL_BLOCK, full) + repeat(THIN_BAR, 40 - full);
  int cells = static_cast<int>(text.size()) + 40;
  for (; cells < columns; ++cells) row += ' ';
  if (cells > columns) {
    // Cut: only ASCII text and three-byte glyphs here.
    std::string cut;
    int kept = 0;
    for (size_t at = 0; at < row.size() && kept < columns; ++kept) {
      const size_t length = static_cast<uint8_t>(row[at]) < 0x80 ? 1 : 3;
      cut += row.substr(at, length);
      at += length;
    }
    row = cut;
  }
  return row;
}

bool has_bar(const std::string& row) {
  return row.find(FULL_BLOCK) != std::string::npos || row.find(THIN_BAR) != std::string::npos;
}

void make_text_files(const Workspace& work, const std::string& prefix, int count) {
  const int digits = count > 1000 ? 5 : 4;
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%0*d.TXT", prefix.c_str(), digits, i);
    work.write("area/" + std::string(name), "");
  }
}

TEST(Terminal, WhatTheTerminalShows) {
  const ShownCase cases[] = {
      {"redirected streams: one line, drawn in place", 12, {}, 0, {"-B"}, 80, true, false,
       "[TxT][ 12: 12]", 40, "", 0, "", nullptr, nullptr, nullptr, ""},
      {"40 columns: the line cut at column 40", 3, {}, 0, {"-B"}, 40, false, false,
       "[TxT][  3:  3]", 40, "", 0, "", nullptr, nullptr, nullptr, ""},
      {"waiting past 999 files", 1201, {{SLOW_UC2, "UC2\x1a slow"}}, 98, {"-B"}, 80, true, false,
       "[TxT][1300:1300]", 40, "[UC2][1201:1300]", 37, "", nullptr, nullptr, nullptr, ""},
      {"waiting past 9,999 files", 10000, {{SLOW_UC2, "UC2\x1a slow"}}, 1999, {"-B"}, 80, true,
       false, "[TxT][12000:12000]", 40, "[UC2][10000:12000]", 34, "", nullptr, nullptr, nullptr,
       ""},
      {"in the background under tostop", 12, {}, 0, {"-B"}, 80, true, true, "", 0, "", 0, "",
       "Files to process: 12\n\r\r\r\r\r\r\r\r\r\r\r\r\r", nullptr, nullptr, "0011.TXT P "},
      {"outside bytes in a name, on the terminal", 0, {{OUTSIDE_NAME, OUTSIDE_TEXT}}, 0,
       {OUTSIDE_NAME}, 80, false, false, "", 0, "", 0,
       "Processing: \u2190]52;c;SU5K\u2022\u2190[2J\u252C\u00A231m\u00A2.TXT ", nullptr, nullptr,
       "\r\n\x1b]0;title\a\x1b[2J\xc2\x9b""1m\x9b\xff\r\n", ""},
      {"outside bytes in a name, streams redirected", 0, {{OUTSIDE_NAME, OUTSIDE_TEXT}}, 0,
       {OUTSIDE_NAME}, 80, true, false, "", 0, "", 0, "", "",
       "\nProcessing: \x1b]52;c;SU5K\a\x1b[2J\xc2\x9b""31m\x9b.TXT ",
       "\r\n\x1b]0;title\a\x1b[2J\xc2\x9b""1m\x9b\xff\r\n", ""},
      {"C1 and invalid bytes in a listed name", 0, {{C1_NAME, OUTSIDE_TEXT}}, 0, {"-B"}, 80, false,
       false, "[TxT][  1:  1]", 40, "", 0, "", nullptr, nullptr, nullptr,
       C1_NAME + " P 951209\n \r\n \x1b]0;title\a\x1b[2J\xc2\x9b""1m\x9b\xff\r\n"},
  };
  for (const ShownCase& test : cases) {
    SCOPED_TRACE(test.name);
    Workspace work;
    make_text_files(work, "", test.textBefore);
    for (const auto& [name, bytes] : test.files) {
      work.write("area/" + name, bytes);
      work.set_mtime("area/" + name, 818510400);  // 1995-12-09 12:00 UTC
    }
    make_text_files(work, "Y", test.textAfter);
    work.write("tools/uc", "#!/bin/sh\nsleep 1.5\n");
    ASSERT_EQ(::chmod(work.path("tools/uc").c_str(), 0755), 0);
    e2e::RunOptions options = on_terminal({{"TZ", "UTC"}});
    options.cwd = "area";
    options.replacePath = true;
    options.path = work.path("tools") + ":/usr/bin:/bin";
    options.terminalColumns = test.columns;
    options.streamsRedirected = test.redirected;
    options.background = test.background;
    e2e::RunResult run = work.run(test.arguments, options);
    EXPECT_EQ(run.status, 0);

    TerminalScreen screen(test.columns);
    screen.feed(run.terminal);
    EXPECT_TRUE(screen.unknown().empty()) << screen.unknown()[0];
    EXPECT_EQ(screen.bells(), 0);
    int barRows = 0, otherRows = 0;
    for (int row = 1; row <= 25; ++row) {
      if (has_bar(screen.row_text(row)))
        ++barRows;
      else if (screen.row_text(row) != std::string(static_cast<size_t>(test.columns), ' '))
        ++otherRows;
    }
    // Never a second row of the line: no frame below another, no wrap.
    EXPECT_EQ(barRows, test.line.empty() ? 0 : 1) << run.terminal;
    if (test.redirected) { EXPECT_EQ(otherRows, 0) << run.terminal; }
    if (!test.line.empty()) {
      EXPECT_GT(row_starting(screen, expected_row(test.line, test.lineFull, test.columns)), 0)
          << run.terminal;
    }
    if (!test.row.empty()) {
      EXPECT_GT(row_starting(screen, test.row), 0) << run.terminal;
    }

    if (!test.waiting.empty()) {
      // The screen as it stood during the longest pause in what it received.
      size_t before = 0;
      int64_t longest = 0;
      for (size_t i = 1; i < run.arrivals.size(); ++i) {
        const int64_t pause = run.arrivals[i].first - run.arrivals[i - 1].first;
        if (pause > longest) longest = pause, before = run.arrivals[i - 1].second;
      }
      EXPECT_GE(longest, 1000);
      TerminalScreen waiting(test.columns);
      waiting.feed(run.terminal.substr(0, before));
      EXPECT_GT(row_starting(waiting, expected_row(test.waiting, test.waitingFull, test.columns)), 0)
          << run.terminal.substr(0, before);
    }
    if (test.out) { EXPECT_EQ(run.out, test.out); }
    if (test.err) { EXPECT_EQ(run.err, test.err); }
    if (test.diz) { EXPECT_EQ(work.read("area/FILE_ID.DIZ"), test.diz); }
    if (!test.listingHas.empty()) {
      EXPECT_NE(work.read("area/DIR.TXT").find(test.listingHas), std::string::npos)
          << ::testing::PrintToString(work.read("area/DIR.TXT")) << " "
          << ::testing::PrintToString(test.listingHas);
    }
  }
}

}  // namespace

namespace {

// The lines a terminal of `columns` shows, scrollback included: a row the
// terminal wrapped is one line with the next, and so, at 80 columns, is a
// row of 80 cells, which the model wrapped itself.
std::vector<std::string> read_lines(const TerminalScreen& screen, int columns) {
  std::vector<std::string> lines;
  bool joining = false;
  for (const std::string& line : screen.lines()) {
    if (joining)
      lines.back() += line;
    else
      lines.push_back(line);
    size_t cells = 0;
    for (char c : line) cells += (static_cast<uint8_t>(c) & 0xC0) != 0x80;
    joining = columns == 80 && cells == 80;
  }
  return lines;
}

std::string trimmed(std::string text) {
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

const std::string NAME_WITH_BREAKS = "L\nline\rcr.TXT";
const std::string NAME_SHOWN = "L\u25D9line\u266Acr.TXT";
const std::string LONG_NAME = "A-NAME-LONGER-THAN-TWENTY-COLUMNS.ZIP";
const std::string TAG = "-= Uploaded to The Naro Board, every night =-";

// Every message on terminals of 80, 40 and 20 columns, read through the
// terminal model: each one present in full (wrapped by the terminal, read as
// one line), the progress line on one row, cut at the width and never
// wrapped, and no row left by the messages that the screen restore wipes.
TEST(Terminal, EveryMessageIsReadableAtAnyWidth) {
  struct Case {
    const char* what;
    bool tagFile;
    std::vector<std::pair<std::string, std::string>> files;  // in area/
    std::vector<std::string> arguments;
    // What the terminal shows; "TAG FILE" stands for the tag file's path.
    std::vector<std::string> lines;
    std::string progress;  // the progress line up to its bar, all full; "" for none
  };
  const std::string processing = "Processing current working directory";
  const Case cases[] = {
      {"batch: no tag file, and three messages the restore wipes",
       false,
       {{"A.UC2", "UC2\x1a"}, {"B.UC2", "UC2\x1a"}, {"C.UC2", "UC2\x1a"}, {"Z.TXT", DESCRIBED_TEXT}},
       {"-B"},
       {"Error: Could not open TAG FILE", "", processing, "Files to process: 4"},
       "[TxT][  4:  4]"},
      {"batch: a tag line",
       true,
       {{"Z.TXT", DESCRIBED_TEXT}},
       {"-B"},
       {"Using Tag line: '" + TAG + "'", "", processing, "Files to process: 1"},
       "[TxT][  1:  1]"},
      {"single file: a long name that is not there",
       false,
       {},
       {LONG_NAME},
       {"", "Processing: " + LONG_NAME + " Error: Could not open file " + LONG_NAME + "."},
       ""},
      {"single file: a name with a line feed and a carriage return",
       false,
       {},
       {NAME_WITH_BREAKS},
       {"", "Processing: " + NAME_SHOWN + " Error: Could not open file " + NAME_SHOWN + "."},
       ""},
  };
  for (const Case& c : cases) {
    for (int columns : {80, 40, 20}) {
      SCOPED_TRACE(std::string(c.what) + ", " + std::to_string(columns) + " columns");
      Workspace work;
      work.make_dir("area");
      work.make_dir("tools");
      for (const auto& [name, bytes] : c.files) work.write("area/" + name, bytes);
      const std::string program = work.install_program("a-directory-for-the-program/naro");
      if (c.tagFile) work.write("a-directory-for-the-program/naro.TAG", TAG + "\r\n");
      e2e::RunOptions options = on_terminal({{"TZ", "UTC"}});
      options.program = program;
      options.cwd = "area";
      options.replacePath = true;
      options.path = work.path("tools") + ":/usr/bin:/bin";  // no uc, no uc2
      options.terminalColumns = columns;
      e2e::RunResult run = work.run(c.arguments, options);
      EXPECT_EQ(run.status, c.files.empty() ? 1 : 0);
      // Below what the shell had shown, so that a row left behind shows.
      TerminalScreen screen(columns);
      screen.feed("$ naro\r\n");
      screen.feed(run.terminal);
      EXPECT_TRUE(screen.unknown().empty()) << screen.unknown()[0];

      std::vector<std::string> expected = {"$ naro"};
      expected.insert(expected.end(), c.lines.begin(), c.lines.end());
      for (std::string& line : expected)
        if (line.find("TAG FILE") != std::string::npos)
          line.replace(line.find("TAG FILE"), 8,
                       std::filesystem::canonical(program).string() + ".TAG");
      if (!c.progress.empty())
        expected.push_back(trimmed(expected_row(c.progress, 40, columns)));
      EXPECT_EQ(read_lines(screen, columns), expected) << ::testing::PrintToString(run.terminal);
      int barRows = 0;
      for (int row = 1; row <= 25; ++row) barRows += has_bar(screen.row_text(row));
      EXPECT_EQ(barRows, c.progress.empty() ? 0 : 1);
      expect_ended_cleanly_at(screen, columns);
    }
  }
  // Redirected, the streams keep the name's bytes.
  Workspace work;
  e2e::RunResult run = work.run({NAME_WITH_BREAKS});
  EXPECT_EQ(run.err, "\nProcessing: " + NAME_WITH_BREAKS + " Error: Could not open file " +
                         NAME_WITH_BREAKS + ".\n");
}

}  // namespace
