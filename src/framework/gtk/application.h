// The application of the GTK backend: the web context with the local scheme,
// the browsing session, the windows and the runtime.
#pragma once

#include <webkit/webkit.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "framework/admission.h"
#include "framework/app.h"
#include "framework/context.h"

namespace okd::fw::gtk {

class GtkWebviewWindow;

struct BackendOptions {
  // Where the persistent browsing session keeps its data and cache; nothing
  // for an ephemeral session that keeps nothing on disk.
  std::optional<std::filesystem::path> session_data_dir;
  std::optional<std::filesystem::path> session_cache_dir;
  // The application folder answered by App::app_data_dir().
  std::optional<std::filesystem::path> app_data_dir;
  // The GtkApplication that owns the windows; null for plain top-level
  // windows (tests, which pump the main loop themselves).
  GtkApplication* application = nullptr;
  // Replaces the context's table in admission when set (tests).
  AdmissionTable admission;
  unsigned workers = 4;
};

class GtkApp final : public App, public std::enable_shared_from_this<GtkApp> {
 public:
  // Call on the main thread after GTK is initialised.
  static std::shared_ptr<GtkApp> create(AppContext context, InvokeHandler handler,
                                        BackendOptions options);
  ~GtkApp() override;

  std::variant<std::shared_ptr<WebviewWindow>, std::string> create_window(
      WindowOptions options) override;
  std::shared_ptr<WebviewWindow> get_window(const std::string& label) override;
  std::optional<std::filesystem::path> app_data_dir() const override {
    return options_.app_data_dir;
  }
  Runtime& runtime() override { return *runtime_; }
  void run_on_main(std::function<void()> fn) override;

  const AppContext& context() const { return context_; }
  const InvokeHandler& handler() const { return handler_; }
  // Whether a page command may pass: judged by the test's table when one was
  // given, else by the context's.
  Admission admit(const PageCommand& command) const;
  // The backend's own window object for a label, or null.
  std::shared_ptr<GtkWebviewWindow> window(const std::string& label);
  // Closes every window. Main thread. The session, the web context and the
  // runtime's workers go with the last handle, which on the main thread also
  // closes any window still open.
  void shutdown();

 private:
  friend class GtkWebviewWindow;
  GtkApp(AppContext context, InvokeHandler handler, BackendOptions options);
  void init();
  void forget(const std::string& label);

  AppContext context_;
  InvokeHandler handler_;
  BackendOptions options_;
  std::unique_ptr<Runtime> runtime_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  std::map<std::string, std::shared_ptr<GtkWebviewWindow>> windows_;
  std::thread::id main_thread_;
};

}  // namespace okd::fw::gtk
