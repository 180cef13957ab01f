// Memory figures for admission decisions (the memory-status and process
// memory-counter services).
#ifndef PLATFORM_MEMORY_STATUS_H_
#define PLATFORM_MEMORY_STATUS_H_

#include <cstdint>
#include <string>

namespace platform {

struct MemoryFigures {
  uint64_t available_physical = 0;   // bytes
  uint64_t available_page_file = 0;  // bytes
};

struct ProcessMemoryCounters {
  uint64_t virtual_bytes = 0;
  uint64_t resident_bytes = 0;
};

class MemoryStatus {
 public:
  virtual ~MemoryStatus() = default;
  // False when the figures cannot be read.
  virtual bool Query(MemoryFigures* figures) = 0;
  // False when the calling process's counters cannot be read.
  virtual bool QueryProcessCounters(ProcessMemoryCounters* counters) = 0;
};

// The service in force: the system's, unless a test put another in its place.
MemoryStatus& CurrentMemoryStatus();

// Test seam: `status` answers every later query; null restores the system's.
// Not synchronised with queries running at the same time.
void SetMemoryStatusForTesting(MemoryStatus* status);

// Figures from the text of /proc/meminfo; false when MemAvailable is missing.
bool MemoryFiguresFromMeminfo(const std::string& text, MemoryFigures* figures);

}  // namespace platform

#endif  // PLATFORM_MEMORY_STATUS_H_
