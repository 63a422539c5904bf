#include "framework/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace okd::fw {
namespace {

TEST(Runtime, RunsTasksOnWorkerThreads) {
  Runtime runtime(2);
  std::promise<std::thread::id> ran;
  runtime.spawn([&] { ran.set_value(std::this_thread::get_id()); });
  auto f = ran.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_NE(f.get(), std::this_thread::get_id());
}

TEST(Runtime, TimerTaskWaitsAtLeastItsDelay) {
  Runtime runtime(1);
  std::promise<std::chrono::steady_clock::time_point> fired;
  const auto start = std::chrono::steady_clock::now();
  runtime.spawn_after(std::chrono::milliseconds(50),
                      [&] { fired.set_value(std::chrono::steady_clock::now()); });
  auto f = fired.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_GE(f.get() - start, std::chrono::milliseconds(50));
}

TEST(Runtime, ATaskThatThrowsLeavesItsWorkerRunning) {
  Runtime runtime(1);
  runtime.spawn([] { throw std::runtime_error("broken task"); });
  runtime.spawn_after(std::chrono::milliseconds(1), [] { throw 7; });
  std::promise<void> ran;
  runtime.spawn_after(std::chrono::milliseconds(20), [&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(Runtime, StoppingDropsPendingTimersAndJoins) {
  std::atomic<bool> ran{false};
  {
    Runtime runtime(2);
    runtime.spawn_after(std::chrono::hours(1), [&] { ran = true; });
  }
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace okd::fw
