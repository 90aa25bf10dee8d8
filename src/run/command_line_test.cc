#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/batch_run.h"
#include "run/command_line.h"
#include "run/tag_line.h"

namespace naro::run {

namespace {

struct LineCase {
  std::vector<const char*> words;
  RunMode mode;
  const char* destPath;
};

TEST(ParseCommandLine, Table) {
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
    const CommandLine line = parse_command_line(static_cast<int>(c.words.size()), c.words.data());
    std::string words;
    for (const char* word : c.words) words += std::string(word) + " ";
    SCOPED_TRACE(words);
    EXPECT_EQ(line.mode, c.mode);
    EXPECT_EQ(line.destPath, c.destPath);
  }
}

TEST(TagFilePath, ReplacesAThreeLetterExtensionOrAppends) {
  EXPECT_EQ(tag_file_path("C:/UTIL/NARO.EXE"), "C:/UTIL/NARO.TAG");
  EXPECT_EQ(tag_file_path("/usr/local/bin/naro"), "/usr/local/bin/naro.TAG");
  EXPECT_EQ(tag_file_path("/opt/naro.x"), "/opt/naro.x.TAG");
  EXPECT_EQ(tag_file_path("/opt/n.ro/naro"), "/opt/n.ro/naro.TAG");
  EXPECT_EQ(tag_file_path(".bin"), ".TAG");
}

TEST(ListingHeader, DateWord) {
  // Year field 15, month 12, day 9.
  EXPECT_EQ(listing_header("FOO.ZIP", (15 << 9) | (12 << 5) | 9), "FOO.ZIP P 951209\n");
  EXPECT_EQ(listing_header("Y2K.TXT", (20 << 9) | (1 << 5) | 2), "Y2K.TXT P 1000102\n");
  EXPECT_EQ(listing_header("LAST", (127 << 9) | (12 << 5) | 31), "LAST P 2071231\n");
}

}  // namespace

}  // namespace naro::run
