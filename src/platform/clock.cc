#include "platform/clock.h"

#include <time.h>

namespace platform {

int64_t MonotonicClock::milliseconds() const {
  struct timespec now;
#ifdef CLOCK_MONOTONIC_COARSE
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &now) != 0)
#endif
    clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

}  // namespace platform
