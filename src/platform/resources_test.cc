/*
 * Drives with_one_retry through a table of scripted errors, checking calls, result and final
 * errno, then the text of one message.
 */
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace naro::platform {

namespace {

// Only a lack of resources is tried again, and only once.
TEST(Resources, OneRetryForWantOfResources) {
  struct {
    int firstError;
    int secondError;  // 0: the second try succeeds
    int calls;
    int result;
  } cases[] = {
      {EMFILE, 0, 2, 3},   {ENFILE, 0, 2, 3},       {ENOMEM, 0, 2, 3},
      {EAGAIN, 0, 2, 3},   {EMFILE, EMFILE, 2, -1}, {ENOENT, 0, 1, -1},
      {EACCES, 0, 1, -1},  {0, 0, 1, 3},
  };
  // Five rows retry, each really sleeping 50 ms, so the loop takes at least a quarter of a second.
  for (const auto& c : cases) {
    int calls = 0;
    const int result = platform::with_one_retry([&] {
      const int error = calls++ == 0 ? c.firstError : c.secondError;
      errno = error;
      return error == 0 ? 3 : -1;
    });
    EXPECT_EQ(calls, c.calls) << c.firstError;
    EXPECT_EQ(result, c.result) << c.firstError;
    if (result < 0) {
      // A failed row with secondError 0 had no second call, so errno is still the first error, as
      // with ENOENT.
      EXPECT_EQ(errno, c.secondError == 0 ? c.firstError : c.secondError);
    }
  }
  EXPECT_EQ(platform::out_of_resources_message(EMFILE),
            "Error: Out of resources (Too many open files).\n");
}

}  // namespace

}  // namespace naro::platform
