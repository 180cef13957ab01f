// Named mutexes shared between processes (the named-mutex service).
//
// Ownership belongs to a thread and is recursive. A thread (or process) that
// ends while it owns the mutex abandons it: the next waiter gets ownership and
// is told that it was abandoned. The name lives as long as some process holds
// a handle, as for NamedSharedMemory, in whose namespace mutex names are kept
// apart from block names; a child made by fork holds the handles it inherits
// as its own, as there.
#ifndef PLATFORM_NAMED_MUTEX_H_
#define PLATFORM_NAMED_MUTEX_H_

#include <atomic>
#include <chrono>
#include <string>

namespace platform {

class NamedMutex {
 public:
  // (clang-format 14 garbles an enum with an attribute.)
  // clang-format off
  enum class [[nodiscard]] WaitResult {
    kAcquired,
    kAbandoned,  // acquired; the previous owner ended without releasing
    kTimeout,
    kFailed,
  };
  // clang-format on

  NamedMutex() = default;
  ~NamedMutex() { Close(); }
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // Creates the mutex `name`, not owned, or opens the existing one; sets
  // *existed to tell which. False on failure.
  bool CreateOrOpen(const std::string& name, bool* existed = nullptr);

  // Waits at most `timeout` for ownership.
  WaitResult Wait(std::chrono::microseconds timeout);
  // Whether a wait ending in `result` made the caller the owner: an
  // abandoned mutex is owned all the same.
  static bool Owns(WaitResult result) {
    return result == WaitResult::kAcquired || result == WaitResult::kAbandoned;
  }
  // Gives up one level of ownership; false when the calling thread does not
  // own the mutex.
  bool Release();

  // Closes the handle. A mutex still owned through this handle stays owned
  // (as a closed handle does not release it) until its owner releases it or
  // ends. No other thread may be using the handle (waiting on it included).
  void Close();

  bool is_open() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string file_;
  void* mutex_ = nullptr;  // the mapped block that holds the mutex
  // Ownership levels taken through this handle and not yet given up.
  std::atomic<int> owned_{0};
};

}  // namespace platform

#endif  // PLATFORM_NAMED_MUTEX_H_
