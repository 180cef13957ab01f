// One thread that runs one task at a time for its owner, so that work can go
// on while the owner's caller is away. The owner waits for the task before it
// touches anything the task uses.
#ifndef BACKEND_SOFTWARE_BACKGROUND_TASK_H_
#define BACKEND_SOFTWARE_BACKGROUND_TASK_H_

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace decoder_ipp {

class BackgroundTask {
 public:
  BackgroundTask() = default;
  BackgroundTask(const BackgroundTask&) = delete;
  BackgroundTask& operator=(const BackgroundTask&) = delete;
  // Waits for the task and ends the thread.
  ~BackgroundTask();

  // Runs `task` on the thread, made on first use; where no thread can be
  // made, on the caller's, before Start returns. One task at a time: call
  // Wait first.
  void Start(std::function<void()> task);
  // Returns once no task runs; everything the task wrote is visible then.
  // A task the thread has not begun yet runs on the caller's thread here:
  // a caller that comes back at once waits for no thread to wake up.
  void Wait();

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable start_;
  std::condition_variable done_;
  std::function<void()> task_;
  bool busy_ = false;     // a task was started and has not ended
  bool running_ = false;  // the thread has begun it
  bool quit_ = false;
  std::thread thread_;
};

}  // namespace decoder_ipp

#endif  // BACKEND_SOFTWARE_BACKGROUND_TASK_H_
