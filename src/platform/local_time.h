// The local wall-clock time (with the time-zone conversion).
#ifndef PLATFORM_LOCAL_TIME_H_
#define PLATFORM_LOCAL_TIME_H_

namespace platform {

struct LocalTime {
  int year;         // e.g. 2026
  int month;        // 1..12
  int day;          // 1..31
  int hour;         // 0..23
  int minute;       // 0..59
  int second;       // 0..60
  int millisecond;  // 0..999
};

// Now, in the local time zone. All zeros when the conversion fails.
LocalTime CurrentLocalTime();

}  // namespace platform

#endif  // PLATFORM_LOCAL_TIME_H_
