/*
 * Runs one task at a time on a thread made on first use. Start stores the task and sets busy_
 * under the mutex, then wakes Run. Run marks running_ while the task runs. Wait runs an unbegun
 * task itself, or waits on done_. The destructor waits for any task, sets quit_, then joins.
 */
#include "backend_software/background_task.h"

#include <system_error>
#include <utility>

namespace decoder_ipp {

BackgroundTask::~BackgroundTask() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Waiting first means quit_ never strands a started task.
    done_.wait(lock, [this] { return !busy_; });
    quit_ = true;
  }
  start_.notify_one();
  if (thread_.joinable())
    thread_.join();
}

void BackgroundTask::Start(std::function<void()> task) {
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread(&BackgroundTask::Run, this);
    } catch (const std::system_error&) {
      task();
      return;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    task_ = std::move(task);
    busy_ = true;
  }
  start_.notify_one();
}

void BackgroundTask::Wait() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Clearing busy_ under the lock before running keeps Run from also taking this task.
  if (busy_ && !running_) {
    std::function<void()> task = std::move(task_);
    busy_ = false;
    lock.unlock();
    task();
    return;
  }
  done_.wait(lock, [this] { return !busy_; });
}

void BackgroundTask::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    start_.wait(lock, [this] { return (busy_ && !running_) || quit_; });
    if (quit_)
      return;
    std::function<void()> task = std::move(task_);
    running_ = true;
    lock.unlock();
    task();
    // The task's captures are destroyed before the lock is taken again.
    task = nullptr;
    lock.lock();
    running_ = false;
    busy_ = false;
    done_.notify_all();
  }
}

}  // namespace decoder_ipp
