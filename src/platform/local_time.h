// Local time: the DOS date word of a file's time, and the time zone, fixed
// once for the whole run.
#ifndef NARO_PLATFORM_LOCAL_TIME_H_
#define NARO_PLATFORM_LOCAL_TIME_H_

#include <cstdint>

namespace naro::platform {

// The DOS date word of a time in local time: day in bits 0-4, month in bits
// 5-8, year - 1980 in bits 9-15; clamped to 1980-01-01 .. 2107-12-31.
uint16_t dos_date_from_time(long long seconds);

// Fixes the local time zone for the whole run. With TZ unset the C library
// looks at /etc/localtime again for every time it converts; TZ=:/etc/localtime
// names the same zone and is read once, when the first time is converted.
void settle_time_zone();
// Reads the local time zone now, for a process that is about to confine
// itself: TZ may name a file outside what stays readable.
void load_time_zone();

}  // namespace naro::platform

#endif  // NARO_PLATFORM_LOCAL_TIME_H_
