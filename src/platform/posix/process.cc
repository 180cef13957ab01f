/*
 * Process-level helpers: the current process id, a count of forks, the executable path of any
 * process read from /proc, UTF-8 to wide-string decoding, and raising the open-descriptor limit.
 * The fork count is state shared across the process. It is counted in the child by a
 * pthread_atfork handler that ForkGeneration installs on its first call, so forks before that call
 * are not counted.
 */
#include "platform/process.h"

#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <string>
#include <vector>

namespace platform {

uint32_t CurrentProcessId() {
  return static_cast<uint32_t>(getpid());
}

namespace {

// Incremented only in the child, so a child reads one more than its parent held at the fork, and
// the parent's value is unchanged.
std::atomic<uint64_t> fork_generation{0};

void CountFork() {
  fork_generation.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

uint64_t ForkGeneration() {
  // Counted from the first read on: no value read before can be missed.
  static const bool counting = pthread_atfork(nullptr, nullptr, &CountFork) == 0;
  static_cast<void>(counting);
  return fork_generation.load(std::memory_order_relaxed);
}

std::string ProcessImagePath(uint32_t pid) {
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  // The buffer starts at PATH_MAX+1 bytes and doubles. When readlink fills it completely (n ==
  // size), the target may have been cut short, so the loop retries with a larger buffer.
  std::vector<char> buffer(PATH_MAX + 1);
  for (;;) {
    const ssize_t n = readlink(link.c_str(), buffer.data(), buffer.size());
    // A missing process, or a link that cannot be read, gives the empty string.
    if (n < 0)
      return std::string();
    if (static_cast<size_t>(n) < buffer.size()) {
      std::string path(buffer.data(), static_cast<size_t>(n));
      // The kernel marks an image that was replaced or removed; its old
      // directory no longer describes the program.
      static const std::string kDeleted = " (deleted)";
      if (path.size() >= kDeleted.size() &&
          path.compare(path.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
        return std::string();
      return path;
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::wstring Utf8ToWide(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  // Each malformed sequence becomes one U+FFFD. The lead byte sets how many continuation bytes
  // follow (extra) and the smallest code point that length may encode (min), and min rejects
  // overlong forms.
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t code = 0;
    size_t extra = 0;
    uint32_t min = 0;
    if (c < 0x80) {
      code = c;
    } else if ((c & 0xE0) == 0xC0) {
      code = c & 0x1F, extra = 1, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      code = c & 0x0F, extra = 2, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      code = c & 0x07, extra = 3, min = 0x10000;
    } else {
      // This branch takes a stray continuation byte (10xxxxxx) or a lead byte of 0xF8 or above.
      out.push_back(L'\xFFFD');
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= extra && i + j < text.size(); ++j) {
      const unsigned char cc = static_cast<unsigned char>(text[i + j]);
      if ((cc & 0xC0) != 0x80)
        break;
      code = (code << 6) | (cc & 0x3F);
    }
    // Examples: E2 82 AC decodes to 0x20AC, while C0 80 gives code 0, which is below min 0x80, so
    // it yields U+FFFD and skips 2 bytes. A cut-short sequence (j <= extra) skips only the bytes
    // taken so far, so the breaking byte is decoded afresh as a lead. Surrogates and values above
    // 0x10FFFF are also rejected.
    if (j <= extra || code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
      out.push_back(L'\xFFFD');
      i += j;
      continue;
    }
    // One wchar_t holds the whole code point and no surrogate pairs are produced, which suits a
    // 32-bit wchar_t.
    out.push_back(static_cast<wchar_t>(code));
    i += extra + 1;
  }
  return out;
}

bool RaiseDescriptorLimit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
    return false;
  if (limit.rlim_cur == limit.rlim_max)
    return true;
  // Only the soft limit rises, up to the hard limit, which an unprivileged process may do.
  limit.rlim_cur = limit.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

}  // namespace platform
