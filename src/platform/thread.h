// A worker thread with a terminate flag (the TThread service).
//
// The thread starts when the object is made. Terminate only sets the flag and
// wakes a pause in progress; the body looks at the flag when it chooses.
// WaitFor joins. An exception that leaves the body ends this thread only.
#ifndef PLATFORM_THREAD_H_
#define PLATFORM_THREAD_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace platform {

class Thread {
 public:
  using Body = std::function<void(Thread& self)>;

  explicit Thread(Body body);
  // Terminates and waits for the body to return.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void Terminate();
  bool Terminated() const { return terminated_.load(std::memory_order_acquire); }
  // Waits until the body has returned; safe to call more than once.
  void WaitFor();

  // Pauses the calling thread (the thread's own body) for Clock::Span(ms);
  // returns false at once, or as soon as Terminate is called.
  bool Sleep(uint32_t ms);

  // Runs the calling thread above normal priority where the system lets us;
  // a refusal is ignored.
  static void RaiseCurrentPriority() noexcept;

 private:
  std::atomic<bool> terminated_{false};
  // Orders Terminate against a Sleep that is about to wait, so that no
  // wake-up is lost; guards no data.
  std::mutex wake_mutex_;
  std::condition_variable wake_;
  std::once_flag joined_;
  std::thread thread_;
};

}  // namespace platform

#endif  // PLATFORM_THREAD_H_
