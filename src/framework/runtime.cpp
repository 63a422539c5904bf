#include "framework/runtime.h"

#include <asio.hpp>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace okd::fw {

namespace {

// A task that throws must not take its worker, and with it the process, down:
// the exception is reported and the worker goes back to the pool. asio lets a
// thread rejoin run() after a handler has thrown.
void work(asio::io_context& io) {
  for (;;) {
    try {
      io.run();
      return;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "a runtime task failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "a runtime task failed\n");
    }
  }
}

}  // namespace

struct Runtime::Impl {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::vector<std::thread> workers;
};

Runtime::Runtime(unsigned workers) : impl_(std::make_unique<Impl>()) {
  if (workers == 0) workers = 1;
  for (unsigned i = 0; i < workers; ++i)
    impl_->workers.emplace_back([io = &impl_->io] { work(*io); });
}

Runtime::~Runtime() {
  impl_->work.reset();
  impl_->io.stop();
  for (auto& t : impl_->workers)
    if (t.joinable()) t.join();
}

void Runtime::spawn(std::function<void()> task) {
  asio::post(impl_->io, std::move(task));
}

void Runtime::spawn_after(std::chrono::milliseconds delay, std::function<void()> task) {
  auto timer = std::make_shared<asio::steady_timer>(impl_->io, delay);
  timer->async_wait([timer, task = std::move(task)](const std::error_code& ec) {
    if (!ec) task();
  });
}

asio::io_context& Runtime::context() {
  return impl_->io;
}

void Runtime::leave_running(std::unique_ptr<Runtime> runtime) {
  // Never destroyed, so that the pools it holds are not taken for leaks.
  static auto* mutex = new std::mutex;
  static auto* kept = new std::vector<std::unique_ptr<Runtime>>;
  std::lock_guard lock(*mutex);
  kept->push_back(std::move(runtime));
}

}  // namespace okd::fw
