// Handles of windows and their webviews. Every method is called on the main
// (event-loop) thread unless it says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace okd::fw {

// A window with exactly one webview; both carry the window's label.
class WebviewWindow {
 public:
  virtual ~WebviewWindow() = default;

  virtual const std::string& label() const = 0;
  virtual const std::string& webview_label() const = 0;

  // Starts loading url in the webview's main frame. Nothing on success, else
  // the failure text.
  virtual std::optional<std::string> navigate(const std::string& url) = 0;

  // The address of the document committed in the main frame. A command is
  // admitted only while its sender is of the same origin. Thread-safe.
  // Nothing before the first commit.
  virtual std::optional<std::string> committed_url() const = 0;

  // Removes every piece of browsing data the webview's session has stored
  // (cookies, storage, caches). done runs on the main thread with nothing on
  // success or the failure text.
  virtual void clear_browsing_data(std::function<void(std::optional<std::string> error)> done) = 0;
};

}  // namespace okd::fw
