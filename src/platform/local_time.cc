// Dates in local time.
#include "platform/local_time.h"

#include <cstdlib>
#include <ctime>

namespace naro::platform {

uint16_t dos_date_from_time(long long seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (::localtime_r(&t, &local) == nullptr) return (0 << 9) | (1 << 5) | 1;
  int year = local.tm_year + 1900;
  if (year < 1980) return (0 << 9) | (1 << 5) | 1;
  if (year > 2107) return static_cast<uint16_t>((127 << 9) | (12 << 5) | 31);
  return static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

void settle_time_zone() {
  // Read when a time is first converted, which a single-file run of most
  // kinds never does.
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
}

void load_time_zone() { ::tzset(); }

}  // namespace naro::platform
