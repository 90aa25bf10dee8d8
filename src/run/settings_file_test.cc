/*
 * Checks the parser with a table of texts and the path rule with three program paths; neither
 * needs a console or a file on disk. The parser runs with the program's own is_kind_word, so the
 * rows depend on which words it knows: RAR passes, ZIP is refused.
 */
#include "run/settings_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "describe/kind_table.h"

namespace naro::run {

namespace {

struct SettingsCase {
  std::string text;
  bool ok;
  unsigned line;
  std::string problem;
  std::vector<std::string> kinds;
};

TEST(ParseSettings, Table) {
  const SettingsCase cases[] = {
      {"", true, 0, "", {}},
      {"\n\n   \n\t\n", true, 0, "", {}},
      {"# kinds = RAR\n   # nothing on\n", true, 0, "", {}},
      {"kinds = RAR 7z cab\n", true, 0, "", {"RAR", "7Z", "CAB"}},
      {"  KINDS=tar,arc\t pak  # three\r\n", true, 0, "", {"TAR", "ARC", "PAK"}},
      {"Kinds =\n", true, 0, "", {}},
      {"kinds = zoo\nkinds = lzx ace\n", true, 0, "", {"ZOO", "LZX", "ACE"}},
      {"\xEF\xBB\xBFkinds = RAR\n", true, 0, "", {"RAR"}},
      {"kinds = RAR", true, 0, "", {"RAR"}},
      {"\nkinds = RAR ZIP\n", false, 2, "unknown kind \"ZIP\".", {}},
      {"kinds = rar,,7zz\n", false, 1, "unknown kind \"7zz\".", {}},
      {"# ok\ncolours = on\n", false, 2, "unknown setting \"colours\".", {}},
      {"kind = RAR\n", false, 1, "unknown setting \"kind\".", {}},
      {"\n\nkinds RAR\n", false, 3, "not a setting of the form name = value.", {}},
      {"= RAR\n", false, 1, "not a setting of the form name = value.", {}},
      {"the kinds = RAR\n", false, 1, "not a setting of the form name = value.", {}},
      {"kinds = RAR\x01\n", false, 1, "not a setting of the form name = value.", {}},
      {std::string("kinds = RAR\n\0\n", 14), false, 2, "not a setting of the form name = value.",
       {}},
  };
  for (const SettingsCase& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedSettings parsed = parse_settings(c.text, describe::is_kind_word);
    EXPECT_EQ(parsed.ok, c.ok);
    EXPECT_EQ(parsed.line, c.line);
    EXPECT_EQ(parsed.problem, c.problem);
    // Failing rows leave their kinds empty, and those are not compared.
    if (c.ok) {
      EXPECT_EQ(parsed.kinds, c.kinds);
    }
  }
}

TEST(SettingsFilePath, AsTheTagFile) {
  EXPECT_EQ(settings_file_path("/usr/local/bin/naro"), "/usr/local/bin/naro.CFG");
  EXPECT_EQ(settings_file_path("C/NARO.EXE"), "C/NARO.CFG");
  // The name "naro" is just long enough for the extension test, but 'n' stands where the dot would
  // be; the dot in "x.y" does not count.
  EXPECT_EQ(settings_file_path("/opt/x.y/naro"), "/opt/x.y/naro.CFG");
}

}  // namespace

}  // namespace naro::run
