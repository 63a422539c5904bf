// The background task's loop on the runtime's timer, and its start by the
// setup step before the main window is built.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "harness.h"
#include "main/shell/setup.h"
#include "updates/background.h"

namespace okd::update_commands_test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the passes did. Shared with the passes, which may outlive a test's
// stack when the application goes while one runs.
struct Passes {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> starts, ends;
  int running = 0, most_at_once = 0;
  bool hold_first = false;  // the first pass waits for release()

  void release() {
    {
      std::lock_guard lock(mutex);
      hold_first = false;
    }
    changed.notify_all();
  }
  bool wait_for_ends(size_t n, std::chrono::seconds timeout = 30s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return ends.size() >= n; });
  }
  bool wait_for_starts(size_t n, std::chrono::seconds timeout = 30s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, timeout, [&] { return starts.size() >= n; });
  }
  updates::AutoPass pass(const std::shared_ptr<Passes>& self) {
    return [self](const fw::AppHandle&) {
      std::unique_lock lock(self->mutex);
      const bool first = self->starts.empty();
      self->starts.push_back(Clock::now());
      self->most_at_once = std::max(self->most_at_once, ++self->running);
      self->changed.notify_all();
      if (first) self->changed.wait_for(lock, 30s, [&] { return !self->hold_first; });
      --self->running;
      self->ends.push_back(Clock::now());
      self->changed.notify_all();
    };
  }
};

TEST(BackgroundLoop, RunsTheNextPassOnlyThePauseAfterThePreviousEnded) {
  auto app = std::make_shared<fw::testing::FakeApp>(std::nullopt, 3);
  auto passes = std::make_shared<Passes>();
  passes->hold_first = true;
  constexpr auto kPause = 20ms;
  updates::start_auto_update_loop(app, kPause, passes->pass(passes));

  // The first pass comes at once; while it runs, several pauses go by and
  // workers are free, yet no second pass starts. The pauses are counted on
  // the runtime's own timers: a probe due after ten of them fires only after
  // every timer due earlier, a wrongly armed pass included.
  ASSERT_TRUE(passes->wait_for_starts(1));
  auto probe = std::make_shared<std::promise<void>>();
  app->runtime().spawn_after(10 * kPause, [probe] { probe->set_value(); });
  ASSERT_EQ(probe->get_future().wait_for(30s), std::future_status::ready);
  {
    std::lock_guard lock(passes->mutex);
    EXPECT_EQ(passes->starts.size(), 1u);
  }
  passes->release();
  ASSERT_TRUE(passes->wait_for_ends(4));

  std::lock_guard lock(passes->mutex);
  EXPECT_EQ(passes->most_at_once, 1);
  // Each start lies at least a pause after the previous end. Timers never
  // fire early, so this lower bound holds on any machine.
  for (size_t k = 1; k < 4; ++k) EXPECT_GE(passes->starts[k] - passes->ends[k - 1], kPause) << k;
}

TEST(BackgroundLoop, FirstPassComesWithoutWaitingForThePause) {
  auto app = std::make_shared<fw::testing::FakeApp>(std::nullopt, 2);
  auto passes = std::make_shared<Passes>();
  updates::start_auto_update_loop(app, std::chrono::hours(1), passes->pass(passes));
  ASSERT_TRUE(passes->wait_for_ends(1));
}

TEST(BackgroundLoop, APassThatThrowsDoesNotEndTheTask) {
  auto app = std::make_shared<fw::testing::FakeApp>(std::nullopt, 2);
  auto passes = std::make_shared<Passes>();
  auto recording = passes->pass(passes);
  updates::start_auto_update_loop(app, 1ms, [recording](const fw::AppHandle& a) {
    recording(a);
    throw std::runtime_error("a pass failed");
  });
  ASSERT_TRUE(passes->wait_for_ends(3));
}

// A FakeApp whose window is built only once the background task's first pass
// has written the state, as may happen in the program. Were the task started
// after the window, the wait would run out.
class WindowAfterFirstPass : public fw::testing::FakeApp {
 public:
  using FakeApp::FakeApp;
  std::variant<std::shared_ptr<fw::WebviewWindow>, std::string> create_window(
      fw::WindowOptions options) override {
    std::unique_lock lock(mutex_);
    pass_seen_first = changed_.wait_for(lock, 30s, [this] { return pass_ended_; });
    lock.unlock();
    return FakeApp::create_window(std::move(options));
  }
  void pass_ended() {
    {
      std::lock_guard lock(mutex_);
      pass_ended_ = true;
    }
    changed_.notify_all();
  }
  bool pass_seen_first = false;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool pass_ended_ = false;
};

TEST(BackgroundLoop, SetupStartsTheTaskBeforeTheWindow) {
  const fs::path root = fs::temp_directory_path() / ("okd-bg-setup-" + std::to_string(::getpid()) +
                                                     "-" + std::to_string(std::random_device{}()));
  const fs::path dir = root / "com.orvane.keth.desktop";
  // An empty source makes the check fail before any request; its last write
  // is the phase error.
  write_bytes(dir / "updates" / "state.json", R"({"source":""})");
  updates::UpdaterOptions options;
  options.clock = [] { return kNow; };
  updates::testing::set_updater_options(options);

  auto app = std::make_shared<WindowAfterFirstPass>(dir, 2);
  updates::testing::set_state_save_observer(
      [app = std::weak_ptr<WindowAfterFirstPass>(app)](const Json& s) {
        if (s.value("phase", "") != "error") return;
        if (auto a = app.lock()) a->pass_ended();
      });

  EXPECT_EQ(okd::app::setup(app, std::make_shared<okd::app::Current>()), std::nullopt);
  EXPECT_TRUE(app->pass_seen_first);
  ASSERT_EQ(app->created.size(), 1u);
  EXPECT_EQ(app->created[0].label, "main");

  const Json state = Json::parse(read_bytes(dir / "updates" / "state.json"));
  EXPECT_EQ(state.at("last_attempt"), kNow);
  EXPECT_EQ(state.at("message"), "HTTPS yayın kaynağı ayarlanmamış");

  updates::testing::set_state_save_observer({});
  updates::testing::reset_updater_options();
  app.reset();
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
}  // namespace okd::update_commands_test
