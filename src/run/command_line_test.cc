#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "run/command_line.h"
#include "run/runs.h"

namespace {

struct LineCase {
  std::vector<const char*> words;
  int usage, batch, haveDest;
  const char* destPath;
};

TEST(ParseCommandLine, Table) {
  const LineCase cases[] = {
      {{"naro"}, 1, 0, 0, ""},
      {{"naro", "-B"}, 0, 1, 0, ""},
      {{"naro", "/b"}, 0, 1, 0, ""},
      {{"naro", "-b", "out", "x"}, 0, 1, 0, ""},
      {{"naro", "-Bx"}, 0, 0, 0, ""},
      {{"naro", "FOO.ZIP"}, 0, 0, 0, ""},
      {{"naro", "FOO.ZIP", "out"}, 0, 0, 1, "out/"},
      {{"naro", "FOO.ZIP", "out/"}, 0, 0, 1, "out/"},
      {{"naro", "FOO.ZIP", "/"}, 0, 0, 1, "/"},
      {{"naro", "FOO.ZIP", ""}, 0, 0, 0, ""},
      {{"naro", "FOO.ZIP", "out", "more"}, 0, 0, 0, ""},
      {{"naro", "-x", "out"}, 0, 0, 1, "out/"},
  };
  for (const LineCase& c : cases) {
    CommandLine line;
    int result = parse_command_line(static_cast<int>(c.words.size()), c.words.data(), line);
    std::string words;
    for (const char* word : c.words) words += std::string(word) + " ";
    SCOPED_TRACE(words);
    EXPECT_EQ(result, c.usage);
    EXPECT_EQ(line.showUsage, c.usage);
    EXPECT_EQ(line.batchMode, c.batch);
    EXPECT_EQ(line.haveDestPath, c.haveDest);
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
