// Which member of a uc2 listing is the description: listings as uc2 writes
// them (the newest of a name first, names in the order of their first
// member), and listings it should never write; and the member's bytes after
// the listing that names it.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "archive/member_rules.h"
#include "archive/uc2_reader.h"

namespace naro::archive {

namespace {

// Builds one row in the shape parse_line splits on tabs: attributes, time, size, name and perhaps
// a version. With an empty version its tab is left out too, since a trailing tab would make a
// fifth, empty field, which parse_line refuses.
std::string line(const std::string& name, const std::string& size, const std::string& version = "") {
  return "a-----\t1996-08-15 12:00:00\t" + size + "\t" + name +
         (version.empty() ? "" : "\t" + version) + "\n";
}

TEST(Uc2Listing, ChoosesTheLastMember) {
  const std::string cap = std::to_string(archive::DESCRIPTION_CAP);
  // One byte over is the smallest size refused. In that case an older version of 7 bytes is listed
  // as well, and still nothing is chosen: it does not stand in for the newest.
  const std::string overCap = std::to_string(archive::DESCRIPTION_CAP + 1);
  // The cut-off row keeps 30 characters, up to the tab before the name. It has no closing newline,
  // so it is refused before any field is parsed.
  struct {
    const char* what;
    std::string listing;
    const char* chosen;  // nullptr: none
  } cases[] = {
      {"one", line("FILE_ID.DIZ", "20"), "FILE_ID.DIZ"},
      {"lower case", line("file_id.diz", "20"), "file_id.diz"},
      {"the newest of its name", line("FILE_ID.DIZ", "7") + line("FILE_ID.DIZ", "20", "1"),
       "FILE_ID.DIZ"},
      {"the name listed last", line("FILE_ID.DIZ", "7") + line("file_id.diz", "5"), "file_id.diz"},
      {"versions of the name listed last only",
       line("FILE_ID.DIZ", "7") + line("file_id.diz", "5") + line("file_id.diz", "9", "1"),
       "file_id.diz"},
      {"versions of a name listed before the last",
       line("FILE_ID.DIZ", "7") + line("FILE_ID.DIZ", "9", "1") + line("file_id.diz", "5"),
       nullptr},
      {"a directory of that name", "-d----\t1996-08-15 12:00:00\t\tFILE_ID.DIZ\n", nullptr},
      {"a directory after the file", line("FILE_ID.DIZ", "7") +
                                         "-d----\t1996-08-15 12:00:00\t\tfile_id.diz\n",
       "FILE_ID.DIZ"},
      {"at the cap", line("FILE_ID.DIZ", cap), "FILE_ID.DIZ"},
      {"over the cap", line("FILE_ID.DIZ", "7", "1") + line("FILE_ID.DIZ", overCap), nullptr},
      {"nothing listed", "", nullptr},
      {"cut off", line("FILE_ID.DIZ", "20").substr(0, 30), nullptr},
      {"in a directory", line("SUB/FILE_ID.DIZ", "20"), nullptr},
      {"another name", line("FILE_ID.DIZ", "20") + line("README.TXT", "5"), nullptr},
      {"a size that is no number", line("FILE_ID.DIZ", "2O"), nullptr},
      {"a version 0 spelt out", line("FILE_ID.DIZ", "20", "0"), nullptr},
      {"a field too many", line("FILE_ID.DIZ", "20", "1\t2"), nullptr},
  };
  for (const auto& c : cases) {
    std::string name;
    const bool chosen = archive::choose_uc2_member(c.listing, name);
    EXPECT_EQ(chosen, c.chosen != nullptr) << c.what;
    // A wrong verdict is already reported above. Without this guard a null `chosen` would be
    // compared with a string, which is undefined.
    if (chosen && c.chosen != nullptr) {
      EXPECT_EQ(name, c.chosen) << c.what;
    }
  }
}

// The bytes after the listing are the member's, whatever they look like.
TEST(Uc2Listing, TakesTheSoleMemberAfterTheListing) {
  // This row is 41 bytes long, so the member that holds it and "abc" has 44. The real row takes
  // 42, and 42 + 44 is the whole output of 86: parsing stops before the forged row is read as a
  // listing.
  const std::string forged = line("FILE_ID.DIZ", "3");
  // The empty size field marks a directory. Its row counts towards the listing's length but adds
  // no member bytes.
  const std::string directory = "-d----\t1996-08-15 12:00:00\t\tFILE_ID.DIZ\n";
  struct {
    const char* what;
    std::string output;
    // No value means nothing is taken; an empty string is a member of 0 bytes, which is taken.
    std::optional<std::string> member;
    bool several;
  } cases[] = {
      {"one member", line("FILE_ID.DIZ", "5") + "Hello", "Hello", false},
      {"an empty member", line("file_id.diz", "0"), "", false},
      {"a member that looks like a listing",
       line("FILE_ID.DIZ", std::to_string(forged.size() + 3)) + forged + "abc",
       forged + "abc", false},
      {"a directory besides", line("FILE_ID.DIZ", "2") + directory + "Hi", "Hi", false},
      {"two spellings", line("FILE_ID.DIZ", "2") + line("file_id.diz", "2") + "HiHo",
       std::nullopt, true},
      {"bytes missing", line("FILE_ID.DIZ", "5") + "Hell", std::nullopt, false},
      {"bytes over", line("FILE_ID.DIZ", "5") + "Hello!", std::nullopt, false},
      {"nothing", "", std::nullopt, false},
      {"only a directory", directory, std::nullopt, false},
  };
  for (const auto& c : cases) {
    std::string bytes;
    bool several = false;
    const bool taken = archive::take_sole_uc2_member(c.output, bytes, several);
    EXPECT_EQ(taken, c.member.has_value()) << c.what;
    // Checked on failure too, because read_uc2 lists every version only when `several` is set and
    // otherwise gives up on this output.
    EXPECT_EQ(several, c.several) << c.what;
    if (taken && c.member) {
      EXPECT_EQ(bytes, *c.member) << c.what;
    }
  }
}

}  // namespace

}  // namespace naro::archive
