#include "run/batch_run.h"

#include <gtest/gtest.h>

namespace naro::run {

namespace {

TEST(ListingHeader, DateWord) {
  // Year field 15, month 12, day 9.
  EXPECT_EQ(listing_header("FOO.ZIP", (15 << 9) | (12 << 5) | 9), "FOO.ZIP P 951209\n");
  EXPECT_EQ(listing_header("Y2K.TXT", (20 << 9) | (1 << 5) | 2), "Y2K.TXT P 1000102\n");
  EXPECT_EQ(listing_header("LAST", (127 << 9) | (12 << 5) | 31), "LAST P 2071231\n");
}

TEST(HelperCount, OneACpuUpToSixteenAndNoMoreThanTheFiles) {
  struct {
    size_t files;
    unsigned cpus;
    unsigned helpers;
  } cases[] = {
      // One CPU, or fewer than two files: the run does it all itself.
      {1000, 1, 0}, {1000, 0, 0}, {0, 8, 0},      {1, 8, 0},      {2, 8, 2},    {5, 8, 5},
      {1000, 2, 2}, {1000, 8, 8}, {1000, 16, 16}, {1000, 64, 16}, {17, 64, 16}, {15, 64, 15},
  };
  for (const auto& c : cases)
    EXPECT_EQ(helper_count(c.files, c.cpus), c.helpers)
        << c.files << " files, " << c.cpus << " CPUs";
}

}  // namespace

}  // namespace naro::run
