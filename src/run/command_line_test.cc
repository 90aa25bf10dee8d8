/*
 * Runs parse_command_line over a table of argument lists and checks the mode and destination
 * directory that each one yields.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/command_line.h"

namespace naro::run {

namespace {

struct LineCase {
  // The whole argument list with the program name first, so its size serves as the argument count.
  std::vector<const char*> words;
  RunMode mode;
  const char* destPath;
};

TEST(ParseCommandLine, Table) {
  // "-Bx" counts as a file name because the switch must end right after the B.
  const LineCase cases[] = {
      {{"naro"}, RunMode::USAGE, ""},
      {{"naro", "-B"}, RunMode::BATCH, ""},
      {{"naro", "/b"}, RunMode::BATCH, ""},
      {{"naro", "-b", "out", "x"}, RunMode::BATCH, ""},
      {{"naro", "-Bx"}, RunMode::SINGLE_FILE, ""},
      {{"naro", "FOO.ZIP"}, RunMode::SINGLE_FILE, ""},
      {{"naro", "FOO.ZIP", "out"}, RunMode::SINGLE_FILE, "out/"},
      {{"naro", "FOO.ZIP", "out/"}, RunMode::SINGLE_FILE, "out/"},
      {{"naro", "FOO.ZIP", "/"}, RunMode::SINGLE_FILE, "/"},
      {{"naro", "FOO.ZIP", ""}, RunMode::SINGLE_FILE, ""},
      {{"naro", "FOO.ZIP", "out", "more"}, RunMode::SINGLE_FILE, ""},
      {{"naro", "-x", "out"}, RunMode::SINGLE_FILE, "out/"},
  };
  for (const LineCase& c : cases) {
    // No null pointer ends the list, so the parser must stay within the count: with "naro" alone
    // it returns before reading arguments[1].
    const CommandLine line = parse_command_line(static_cast<int>(c.words.size()), c.words.data());
    std::string words;
    for (const char* word : c.words) words += std::string(word) + " ";
    SCOPED_TRACE(words);
    EXPECT_EQ(line.mode, c.mode);
    EXPECT_EQ(line.destPath, c.destPath);
  }
}

}  // namespace

}  // namespace naro::run
