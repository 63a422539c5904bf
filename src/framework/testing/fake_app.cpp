#include "framework/testing/fake_app.h"

#include <asio.hpp>

namespace okd::fw::testing {

std::optional<std::string> FakeWindow::navigate(const std::string& url) {
  if (navigate_failure) return std::exchange(navigate_failure, std::nullopt);
  navigations.push_back(url);
  return std::nullopt;
}

std::optional<std::string> FakeWindow::committed_url() const {
  std::lock_guard lock(mutex_);
  return committed_;
}

void FakeWindow::set_committed_url(std::optional<std::string> url) {
  std::lock_guard lock(mutex_);
  committed_ = std::move(url);
}

void FakeWindow::clear_browsing_data(std::function<void(std::optional<std::string>)> done) {
  ++clear_count;
  done(clear_failure);
}

FakeApp::FakeApp(std::optional<std::filesystem::path> app_dir, unsigned workers)
    : app_dir_(std::move(app_dir)), runtime_(std::make_unique<Runtime>(workers)) {}

FakeApp::~FakeApp() {
  // The last handle went with a worker's task: that worker cannot join its
  // own pool, so the pool is left to the end of the process.
  if (runtime_->context().get_executor().running_in_this_thread()) {
    Runtime::leave_running(std::move(runtime_));
    return;
  }
  runtime_.reset();
}

std::variant<std::shared_ptr<WebviewWindow>, std::string> FakeApp::create_window(
    WindowOptions options) {
  if (create_failure) return *create_failure;
  auto w = std::make_shared<FakeWindow>(options.label);
  created.push_back(std::move(options));
  std::lock_guard lock(mutex_);
  windows_.push_back(w);
  return std::shared_ptr<WebviewWindow>(w);
}

std::shared_ptr<WebviewWindow> FakeApp::get_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  for (auto& w : windows_)
    if (w->label() == label) return w;
  return nullptr;
}

std::shared_ptr<FakeWindow> FakeApp::add_window(const std::string& label) {
  auto w = std::make_shared<FakeWindow>(label);
  std::lock_guard lock(mutex_);
  windows_.push_back(w);
  return w;
}

void FakeApp::run_on_main(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  main_queue_.push_back(std::move(fn));
}

void FakeApp::drain() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (main_queue_.empty()) return;
      fn = std::move(main_queue_.front());
      main_queue_.pop_front();
    }
    fn();
  }
}

void RecordingResolver::resolve(Json v) {
  std::lock_guard lock(mutex_);
  if (answers++ == 0) value = std::move(v);
  cv_.notify_all();
}

void RecordingResolver::reject(std::string text) {
  std::lock_guard lock(mutex_);
  if (answers++ == 0) error = std::move(text);
  cv_.notify_all();
}

bool RecordingResolver::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, timeout, [&] { return answers > 0; });
}

bool RecordingResolver::answered() const {
  std::lock_guard lock(mutex_);
  return answers > 0;
}

}  // namespace okd::fw::testing
