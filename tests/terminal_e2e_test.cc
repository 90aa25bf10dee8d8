// On a terminal: the logo, the contact line and the progress line are drawn
// with ANSI colours and code page 437 glyphs as UTF-8, and the terminal gets
// its own colours back at the end.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "e2e.h"

namespace {

using e2e::Workspace;

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The text without its colour changes.
std::string without_colours(const std::string& bytes) {
  std::string plain;
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '[') {
      size_t end = i + 2;
      while (end < bytes.size() && (isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == ';'))
        ++end;
      if (end < bytes.size() && bytes[end] == 'm') {
        i = end;
        continue;
      }
    }
    plain += bytes[i];
  }
  return plain;
}

const std::string FULL_BLOCK = "\u2588";
const std::string THIN_BAR = "\u2502";

TEST(Terminal, UsageScreenDrawsLogoAndContactLineInColour) {
  Workspace work;
  e2e::RunOptions options;
  options.terminal = true;
  e2e::RunResult run = work.run({}, options);
  EXPECT_EQ(run.status, 1);
  const std::string plain = without_colours(run.out);
  // First row: lower half blocks in red, on the background the screen had.
  EXPECT_NE(run.out.find("\x1b[31;49m " + repeat("\u2584", 78) + " "), std::string::npos) << run.out;
  // Shading in light blue on blue, blocks in red on black.
  EXPECT_NE(run.out.find("\x1b[94;44m\u2591"), std::string::npos);
  EXPECT_NE(run.out.find("\x1b[31;49m" + FULL_BLOCK), std::string::npos);
  EXPECT_NE(plain.find(" \u25A0 Naro Workshop proudly presents \u25A0"), std::string::npos);
  EXPECT_EQ(run.out.find('\xFE'), std::string::npos);
  EXPECT_NE(plain.find("  --==< The Naro Board BBS"), std::string::npos);
  for (const char* piece : {"34;49m  --", "94;49m==<", "36;49m The Naro Board", "96;49m BBS"})
    EXPECT_NE(run.out.find(piece), std::string::npos) << piece;
  // The usage screen ends early, but the terminal still gets its colours back.
  EXPECT_NE(run.out.rfind("\x1b[0m"), std::string::npos);
  EXPECT_GT(run.out.rfind("\x1b[0m"), run.out.rfind("96;49m BBS"));
}

TEST(Terminal, ProgressLineIsRedrawnInPlace) {
  Workspace work;
  for (const char* name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"})
    work.write(name, "@BEGIN_FILE_ID.DIZ\r\nx\r\n@END_FILE_ID.DIZ\r\n");
  e2e::RunOptions options;
  options.terminal = true;
  e2e::RunResult run = work.run({"-B"}, options);
  EXPECT_EQ(run.status, 0);
  const std::string plain = without_colours(run.out);
  // Five blanks, the counter 0 of 5 and 40 thin bars, then back to column 1.
  EXPECT_NE(plain.find("     [  0:  5]" + repeat(THIN_BAR, 40) + "\r"), std::string::npos)
      << plain;
  // After the first file: its tag, the counter 1 of 5 and 8 full cells.
  EXPECT_NE(plain.find("[TxT][  1:  5]" + repeat(FULL_BLOCK, 8) + "\r"), std::string::npos);
  EXPECT_NE(plain.find("[TxT][  5:  5]" + repeat(FULL_BLOCK, 40) + "\r"), std::string::npos);
  EXPECT_EQ(plain.find(repeat(FULL_BLOCK, 41)), std::string::npos);
  // The bar in light blue on blue, the counter in green.
  EXPECT_NE(run.out.find("\x1b[94;44m" + THIN_BAR), std::string::npos);
  EXPECT_NE(run.out.find("m  1:  5"), std::string::npos);
}

}  // namespace
