// Holds answers back while closed, so that a test can act while a request is
// in flight; opening it, or the time limit, lets every waiting answer go.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace okd::testing {

class Gate {
 public:
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  void open() {
    {
      std::lock_guard lock(mutex_);
      closed_ = false;
    }
    opened_.notify_all();
  }
  // Returns once the gate is open, or after limit.
  void pass(std::chrono::seconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    opened_.wait_for(lock, limit, [this] { return !closed_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool closed_ = false;
};

}  // namespace okd::testing
