#include "platform/memory_status.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

// Reads a small /proc file whole; false when it cannot be read.
bool ReadProcFile(const char* path, std::string* text) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  char buffer[4096];
  text->clear();
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof(buffer));
    if (n < 0) {
      close(fd);
      return false;
    }
    if (n == 0)
      break;
    text->append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return true;
}

// The value of "Key:   123 kB" in bytes; false when the key is absent.
bool MeminfoValue(const std::string& text, const char* key, uint64_t* bytes) {
  const std::string prefix = std::string(key) + ":";
  size_t pos = 0;
  while (pos < text.size()) {
    const size_t end = std::min(text.find('\n', pos), text.size());
    if (text.compare(pos, prefix.size(), prefix) == 0) {
      uint64_t kib = 0;
      const std::string line = text.substr(pos + prefix.size(), end - pos - prefix.size());
      if (std::sscanf(line.c_str(), "%" SCNu64, &kib) != 1)
        return false;
      *bytes = kib * 1024;
      return true;
    }
    pos = end + 1;
  }
  return false;
}

class SystemMemoryStatus : public MemoryStatus {
 public:
  bool Query(MemoryFigures* figures) override {
    std::string text;
    return ReadProcFile("/proc/meminfo", &text) && MemoryFiguresFromMeminfo(text, figures);
  }

  bool QueryProcessCounters(ProcessMemoryCounters* counters) override {
    std::string text;
    if (!ReadProcFile("/proc/self/statm", &text))
      return false;
    uint64_t size_pages = 0;
    uint64_t resident_pages = 0;
    if (std::sscanf(text.c_str(), "%" SCNu64 " %" SCNu64, &size_pages, &resident_pages) != 2)
      return false;
    const long page = sysconf(_SC_PAGESIZE);
    const uint64_t page_bytes = page > 0 ? static_cast<uint64_t>(page) : 4096;
    counters->virtual_bytes = size_pages * page_bytes;
    counters->resident_bytes = resident_pages * page_bytes;
    return true;
  }
};

// Never destroyed: host threads may still ask while the process ends.
SystemMemoryStatus& SystemStatus() {
  static SystemMemoryStatus* const status = new SystemMemoryStatus();
  return *status;
}
std::atomic<MemoryStatus*> g_substitute{nullptr};

}  // namespace

bool MemoryFiguresFromMeminfo(const std::string& text, MemoryFigures* figures) {
  uint64_t available = 0;
  if (!MeminfoValue(text, "MemAvailable", &available))
    return false;
  // There is no page file here. What stands in for its free part is the room
  // left for new commitments (CommitLimit - Committed_AS, which strict
  // overcommit enforces), or what could be had without that limit, available
  // memory plus free swap, when that is larger: under the default heuristic
  // overcommit the commit limit is not enforced, and on machines without
  // swap free swap alone would always read as nothing.
  uint64_t commit_limit = 0;
  uint64_t committed = 0;
  uint64_t commit_room = 0;
  if (MeminfoValue(text, "CommitLimit", &commit_limit) &&
      MeminfoValue(text, "Committed_AS", &committed) && commit_limit > committed) {
    commit_room = commit_limit - committed;
  }
  uint64_t swap_free = 0;
  MeminfoValue(text, "SwapFree", &swap_free);
  figures->available_physical = available;
  figures->available_page_file = std::max(commit_room, available + swap_free);
  return true;
}

MemoryStatus& CurrentMemoryStatus() {
  MemoryStatus* substitute = g_substitute.load(std::memory_order_acquire);
  return substitute ? *substitute : SystemStatus();
}

void SetMemoryStatusForTesting(MemoryStatus* status) {
  g_substitute.store(status, std::memory_order_release);
}

}  // namespace platform
