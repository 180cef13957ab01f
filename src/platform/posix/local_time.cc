/*
 * Reads the wall clock and splits it into local calendar fields plus milliseconds; any failure
 * returns all-zero fields.
 */
#include "platform/local_time.h"

#include <time.h>

namespace platform {

LocalTime CurrentLocalTime() {
  LocalTime now{};
  timespec ts{};
  if (clock_gettime(CLOCK_REALTIME, &ts) != 0)
    return now;
  tm parts{};
  if (!localtime_r(&ts.tv_sec, &parts))
    return now;
  now.year = parts.tm_year + 1900;
  now.month = parts.tm_mon + 1;
  now.day = parts.tm_mday;
  now.hour = parts.tm_hour;
  now.minute = parts.tm_min;
  now.second = parts.tm_sec;
  // For example, 123456789 ns gives 123 ms.
  now.millisecond = static_cast<int>(ts.tv_nsec / 1000000);
  return now;
}

}  // namespace platform
