// A main window whose clearing of browsing data reports only when the test
// says so, as the real webview does after the data store has finished.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/testing/fake_app.h"

namespace okd::app::testing {

class DeferredClearWindow : public fw::testing::FakeWindow {
 public:
  using FakeWindow::FakeWindow;
  void clear_browsing_data(std::function<void(std::optional<std::string>)> done) override {
    ++clear_count;
    pending_ = std::move(done);
  }
  bool pending() const { return static_cast<bool>(pending_); }
  void finish(std::optional<std::string> error = std::nullopt) {
    auto done = std::move(pending_);
    pending_ = nullptr;
    done(std::move(error));
  }

 private:
  std::function<void(std::optional<std::string>)> pending_;
};

// A fake application whose window "main" is a DeferredClearWindow.
class DeferredApp : public fw::testing::FakeApp {
 public:
  using FakeApp::FakeApp;
  std::shared_ptr<fw::WebviewWindow> get_window(const std::string& label) override {
    if (label == "main") return main;
    return FakeApp::get_window(label);
  }
  std::shared_ptr<DeferredClearWindow> main = std::make_shared<DeferredClearWindow>("main");
};

}  // namespace okd::app::testing
