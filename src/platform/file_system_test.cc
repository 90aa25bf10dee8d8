#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

namespace {

TEST(DosDate, FromLocalTimeWithClamps) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  struct {
    long long seconds;
    uint16_t word;
  } cases[] = {
      {818510400, (15 << 9) | (12 << 5) | 9},      // 1995-12-09
      {946771200, (20 << 9) | (1 << 5) | 2},       // 2000-01-02 00:00
      {315532800, (0 << 9) | (1 << 5) | 1},        // 1980-01-01
      {0, (0 << 9) | (1 << 5) | 1},                // 1970 clamps up
      {4354819199LL, (127 << 9) | (12 << 5) | 31}, // 2107-12-31 23:59:59
      {4354819200LL, (127 << 9) | (12 << 5) | 31}, // 2108 clamps down
  };
  for (const auto& c : cases) EXPECT_EQ(platform::dos_date_from_time(c.seconds), c.word) << c.seconds;
}

}  // namespace
