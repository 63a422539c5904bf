// In-memory application, window and webview for testing program code without
// a display. The "main thread" is whoever calls drain(); run_on_main queues.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/app.h"

namespace okd::fw::testing {

class FakeWindow : public WebviewWindow {
 public:
  explicit FakeWindow(std::string label) : label_(std::move(label)) {}

  const std::string& label() const override { return label_; }
  const std::string& webview_label() const override { return label_; }
  std::optional<std::string> navigate(const std::string& url) override;
  std::optional<std::string> committed_url() const override;
  void clear_browsing_data(std::function<void(std::optional<std::string>)> done) override;

  // Test controls.
  void set_committed_url(std::optional<std::string> url);
  std::optional<std::string> navigate_failure;      // next navigate() fails with it
  std::optional<std::string> clear_failure;         // clear_browsing_data() reports it
  std::vector<std::string> navigations;             // every navigate() target, in order
  int clear_count = 0;

 private:
  std::string label_;
  mutable std::mutex mutex_;
  std::optional<std::string> committed_;
};

class FakeApp : public App, public std::enable_shared_from_this<FakeApp> {
 public:
  explicit FakeApp(std::optional<std::filesystem::path> app_dir, unsigned workers = 2);
  ~FakeApp() override;

  std::variant<std::shared_ptr<WebviewWindow>, std::string> create_window(
      WindowOptions options) override;
  std::shared_ptr<WebviewWindow> get_window(const std::string& label) override;
  std::optional<std::filesystem::path> app_data_dir() const override { return app_dir_; }
  Runtime& runtime() override { return *runtime_; }
  void run_on_main(std::function<void()> fn) override;

  // Runs queued main-thread work until none is left.
  void drain();
  // Adds a window directly (no options).
  std::shared_ptr<FakeWindow> add_window(const std::string& label);
  std::vector<WindowOptions> created;  // options of every create_window()
  std::optional<std::string> create_failure;

 private:
  std::optional<std::filesystem::path> app_dir_;
  std::unique_ptr<Runtime> runtime_;
  std::mutex mutex_;
  std::deque<std::function<void()>> main_queue_;
  std::vector<std::shared_ptr<FakeWindow>> windows_;
};

// A resolver that records the answer and lets a test wait for it.
class RecordingResolver : public Resolver {
 public:
  void resolve(Json value) override;
  void reject(std::string text) override;
  // Waits up to timeout for an answer; true when one came.
  bool wait(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  bool answered() const;
  std::optional<Json> value;
  std::optional<std::string> error;
  int answers = 0;

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
};

}  // namespace okd::fw::testing
