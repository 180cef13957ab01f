// Process creation time and the system clock (the process-times service).
#ifndef PLATFORM_PROCESS_TIMES_H_
#define PLATFORM_PROCESS_TIMES_H_

#include <cstdint>

#include "platform/local_time.h"

namespace platform {

// When process `pid` was started, as local calendar time (the time zone now
// in force) with milliseconds; the system records it to 10 ms. False when the
// process cannot be inspected.
bool ProcessStartTime(uint32_t pid, LocalTime* start);

// Milliseconds since 1970-01-01 00:00:00 UTC.
uint64_t UtcMillisecondsSince1970();

}  // namespace platform

#endif  // PLATFORM_PROCESS_TIMES_H_
