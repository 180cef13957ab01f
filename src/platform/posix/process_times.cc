#include "platform/process_times.h"

#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

namespace platform {
namespace {

// Boot time in seconds since 1970, from the kernel's statistics.
bool BootTime(uint64_t* seconds) {
  std::ifstream stat("/proc/stat");
  for (std::string line; std::getline(stat, line);) {
    if (line.compare(0, 6, "btime ") == 0) {
      *seconds = std::stoull(line.substr(6));
      return true;
    }
  }
  return false;
}

// Start of the process in clock ticks after boot (field 22 of its stat line).
bool StartTicks(uint32_t pid, uint64_t* ticks) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line))
    return false;
  // The command name may hold blanks and parentheses: fields count from the
  // last closing one.
  const size_t close = line.rfind(')');
  if (close == std::string::npos)
    return false;
  std::istringstream fields(line.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i) {
    if (!(fields >> field))
      return false;
  }
  *ticks = std::stoull(field);
  return true;
}

}  // namespace

bool ProcessStartTime(uint32_t pid, LocalTime* start) {
  try {
    uint64_t boot = 0;
    uint64_t ticks = 0;
    const long per_second = sysconf(_SC_CLK_TCK);
    if (per_second <= 0 || !BootTime(&boot) || !StartTicks(pid, &ticks))
      return false;
    const uint64_t ms = boot * 1000 + ticks * 1000 / static_cast<uint64_t>(per_second);
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm parts{};
    if (!localtime_r(&seconds, &parts))
      return false;
    *start = LocalTime{parts.tm_year + 1900,
                       parts.tm_mon + 1,
                       parts.tm_mday,
                       parts.tm_hour,
                       parts.tm_min,
                       parts.tm_sec,
                       static_cast<int>(ms % 1000)};
    return true;
  } catch (...) {
    // A malformed number in the kernel's text.
    return false;
  }
}

uint64_t UtcMillisecondsSince1970() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

}  // namespace platform
