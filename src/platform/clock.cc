// The monotonic clock behind the console's pacing.
#include "platform/clock.h"

#include <time.h>

namespace naro::platform {

namespace {

// A frame interval is tens of milliseconds, so the coarse clock's few
// milliseconds of resolution are plenty, and it is read without a system call.
#ifdef CLOCK_MONOTONIC_COARSE
const clockid_t PACING_CLOCK = CLOCK_MONOTONIC_COARSE;
#else
const clockid_t PACING_CLOCK = CLOCK_MONOTONIC;
#endif

}  // namespace

int64_t MonotonicClock::milliseconds() const {
  struct timespec now;
  clock_gettime(PACING_CLOCK, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace naro::platform
