// Time as the console needs it to pace what it draws: a count of milliseconds
// that only goes forward. The platform's clock reads the system's monotonic
// clock; tests hand in one that moves only when they say.
#ifndef NARO_PLATFORM_CLOCK_H_
#define NARO_PLATFORM_CLOCK_H_

#include <cstdint>

namespace naro::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since some fixed moment; never smaller than before.
  virtual int64_t milliseconds() const = 0;
};

// The system's monotonic clock, read at its coarse resolution (a few
// milliseconds), which costs next to nothing.
class MonotonicClock : public Clock {
 public:
  int64_t milliseconds() const override;
};

}  // namespace naro::platform

#endif  // NARO_PLATFORM_CLOCK_H_
