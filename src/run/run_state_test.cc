/*
 * Checks three fields of the shared record after a reset.
 */
#include "run/run_state.h"

#include <gtest/gtest.h>

TEST(RunState, StartsZeroed) {
  reset_run_state();
  EXPECT_EQ(runState.batchMode, 0);
  EXPECT_EQ(runState.tagLength, 0);
  EXPECT_TRUE(runState.destPath.empty());
}
