#include "platform/terminal.h"

#include <gtest/gtest.h>
#include <signal.h>

namespace naro::platform {

namespace {

// The run's continues are counted as they come, so that the console asks the
// terminal for its foreground again after each.
TEST(TerminalWatch, CountsTheTimesTheRunIsContinued) {
  TerminalWatch watch(-1);
  const unsigned before = watch.continued();
  ASSERT_EQ(raise(SIGCONT), 0);
  ASSERT_EQ(raise(SIGCONT), 0);
  EXPECT_EQ(watch.continued(), before + 2);
}

}  // namespace

}  // namespace naro::platform
