#include "platform/named_mutex.h"

#include <pthread.h>
#include <sys/mman.h>
#include <time.h>

#include <cerrno>
#include <utility>

#include "platform/posix/named_object.h"
#include "platform/thread_handover.h"

namespace platform {
namespace {

// ThreadSanitizer does not intercept pthread_mutex_clocklock and would then
// take every release for one of an unlocked mutex, so its builds wait with
// the realtime-clock form it knows. Elsewhere a clock change must not
// stretch a wait.
constexpr clockid_t kWaitClock = QL_THREAD_SANITIZER ? CLOCK_REALTIME : CLOCK_MONOTONIC;

using named_object::Kind;
using named_object::Result;

// Robust so that an owner's death is seen, process-shared, and recursive as
// the mutexes it stands in for are. Set up before the name is published, so
// nobody ever sees it uninitialised.
bool InitMutex(void* memory, uint64_t size) {
  if (size < sizeof(pthread_mutex_t))
    return false;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0)
    return false;
  const bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
                  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
                  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                  pthread_mutex_init(static_cast<pthread_mutex_t*>(memory), &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

constexpr uint64_t kBlockSize = 64;
static_assert(sizeof(pthread_mutex_t) <= kBlockSize, "mutex block too small");

}  // namespace

bool NamedMutex::CreateOrOpen(const std::string& name, bool* existed) {
  Close();
  named_object::Handle handle;
  const Result result =
      named_object::CreateOrOpen(Kind::kMutex, name, kBlockSize, &InitMutex, &handle);
  if (result != Result::kCreated && result != Result::kOpened)
    return false;
  void* view = handle.size < kBlockSize
                   ? MAP_FAILED
                   : mmap(nullptr, kBlockSize, PROT_READ | PROT_WRITE, MAP_SHARED, handle.fd, 0);
  if (view == MAP_FAILED) {
    named_object::Close(&handle);
    return false;
  }
  fd_ = handle.fd;
  file_ = std::move(handle.file);
  mutex_ = view;
  if (existed)
    *existed = result == Result::kOpened;
  return true;
}

NamedMutex::WaitResult NamedMutex::Wait(std::chrono::microseconds timeout) {
  if (!mutex_)
    return WaitResult::kFailed;
  timespec deadline{};
  clock_gettime(kWaitClock, &deadline);
  const int64_t us = timeout.count() < 0 ? 0 : timeout.count();
  deadline.tv_sec += static_cast<time_t>(us / 1000000);
  deadline.tv_nsec += static_cast<long>(us % 1000000) * 1000;
  if (deadline.tv_nsec >= 1000000000) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000;
  }
  auto* mutex = static_cast<pthread_mutex_t*>(mutex_);
  int rc;
  do {
#if QL_THREAD_SANITIZER
    rc = pthread_mutex_timedlock(mutex, &deadline);
#else
    rc = pthread_mutex_clocklock(mutex, kWaitClock, &deadline);
#endif
  } while (rc == EINTR);
  switch (rc) {
    case 0:
      owned_.fetch_add(1, std::memory_order_relaxed);
      return WaitResult::kAcquired;
    case EOWNERDEAD:
      // The owner died holding it: we own it now and carry on.
      pthread_mutex_consistent(mutex);
      owned_.fetch_add(1, std::memory_order_relaxed);
      return WaitResult::kAbandoned;
    case ETIMEDOUT:
      return WaitResult::kTimeout;
    default:
      return WaitResult::kFailed;
  }
}

bool NamedMutex::Release() {
  if (!mutex_ || pthread_mutex_unlock(static_cast<pthread_mutex_t*>(mutex_)) != 0)
    return false;
  owned_.fetch_sub(1, std::memory_order_relaxed);
  return true;
}

void NamedMutex::Close() {
  if (fd_ < 0)
    return;
  // The kernel marks an owner's death only in a mutex that is still mapped,
  // so the view of a mutex owned through this handle stays for the life of
  // the process; the name is let go all the same.
  if (owned_.exchange(0, std::memory_order_relaxed) == 0)
    munmap(mutex_, kBlockSize);
  mutex_ = nullptr;
  named_object::Handle handle{fd_, kBlockSize, std::move(file_)};
  named_object::Close(&handle);
  fd_ = -1;
  file_.clear();
}

}  // namespace platform
