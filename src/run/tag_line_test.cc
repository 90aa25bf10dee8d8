/*
 * Checks the path rule on plain strings; no tag file is opened.
 */
#include "run/tag_line.h"

#include <gtest/gtest.h>

namespace naro::run {

namespace {

// The dot in "n.ro" belongs to a directory and is ignored; ".bin" is the shortest name replaced.
TEST(TagFilePath, ReplacesAThreeLetterExtensionOrAppends) {
  EXPECT_EQ(tag_file_path("C:/UTIL/NARO.EXE"), "C:/UTIL/NARO.TAG");
  EXPECT_EQ(tag_file_path("/usr/local/bin/naro"), "/usr/local/bin/naro.TAG");
  EXPECT_EQ(tag_file_path("/opt/naro.x"), "/opt/naro.x.TAG");
  EXPECT_EQ(tag_file_path("/opt/n.ro/naro"), "/opt/n.ro/naro.TAG");
  EXPECT_EQ(tag_file_path(".bin"), ".TAG");
}

}  // namespace

}  // namespace naro::run
