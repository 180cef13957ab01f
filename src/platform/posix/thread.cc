/*
 * Runs a body that receives the Thread itself, so it can check Terminated and sleep in a way that
 * can be cut short. Terminate sets the flag and wakes any Sleep, and WaitFor joins once. The
 * destructor does both, so destroying a Thread blocks until its body returns.
 */
#include "platform/thread.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/clock.h"

namespace platform {

Thread::Thread(Body body) {
  thread_ = std::thread([this, body = std::move(body)]() {
    try {
      body(*this);
    } catch (...) {
      // Ends this thread only; the process and other threads carry on.
    }
  });
}

Thread::~Thread() {
  Terminate();
  WaitFor();
}

void Thread::Terminate() {
  {
    // Setting the flag under the mutex stops a Sleep that has tested the predicate, but not yet
    // begun waiting, from missing the notify.
    std::lock_guard<std::mutex> lock(wake_mutex_);
    terminated_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
}

void Thread::WaitFor() {
  std::call_once(joined_, [this]() {
    if (thread_.joinable())
      thread_.join();
  });
}

bool Thread::Sleep(uint32_t ms) {
  std::unique_lock<std::mutex> lock(wake_mutex_);
  // True when the full time elapsed; false as soon as Terminate has been called, including before
  // the sleep began.
  return !wake_.wait_for(lock, Clock::Span(ms), [this]() { return Terminated(); });
}

void Thread::RaiseCurrentPriority() noexcept {
  const pid_t tid = gettid();
  // getpriority may legitimately return -1, so only the cleared errno tells a failure. Lowering
  // nice by one raises this thread's priority, a change that usually needs privilege, and a
  // failure is ignored.
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
  if (errno == 0)
    setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice - 1);
}

}  // namespace platform
