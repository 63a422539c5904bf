// The asynchronous runtime: a small pool of worker threads with timers.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace asio {
class io_context;
}

namespace okd::fw {

class Runtime {
 public:
  explicit Runtime(unsigned workers = 4);
  ~Runtime();  // stops the pool and joins the workers
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Runs task on a worker thread. An exception a task lets out is reported
  // on the error output; the worker goes on with the next task.
  void spawn(std::function<void()> task);
  // Runs task on a worker thread once delay has passed.
  void spawn_after(std::chrono::milliseconds delay, std::function<void()> task);

  asio::io_context& context();

  // For an owner released on one of the pool's own workers, which cannot
  // join it: the pool keeps running, still reachable, until the process ends.
  static void leave_running(std::unique_ptr<Runtime> runtime);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace okd::fw
