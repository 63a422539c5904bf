// The WebKitGTK / GTK 4 backend of the application framework. Program code
// never includes this header; AppBuilder::build_and_run and the page-test
// harness do.
#pragma once

#include <webkit/webkit.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "framework/app.h"
#include "framework/context.h"

namespace okd::fw::gtk {

class GtkApp;

// Decides whether a page command may reach the handler. The program's
// backend uses admit() over the context's table; tests may pass their own.
using Admission = std::function<bool(std::string_view command, const Caller& caller)>;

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
  // Replaces admission by the context's table when set.
  Admission admission;
  unsigned workers = 4;
};

class GtkWebviewWindow final : public WebviewWindow,
                               public std::enable_shared_from_this<GtkWebviewWindow> {
 public:
  GtkWebviewWindow(std::weak_ptr<GtkApp> app, WindowOptions options);
  ~GtkWebviewWindow() override;

  const std::string& label() const override { return options_.label; }
  const std::string& webview_label() const override { return options_.label; }
  std::optional<std::string> navigate(const std::string& url) override;
  std::optional<std::string> committed_url() const override;
  void clear_browsing_data(std::function<void(std::optional<std::string> error)> done) override;

  // Null once the window is closed.
  WebKitWebView* web_view() const { return view_; }
  ::GtkWindow* gtk_window() const { return window_; }
  bool closed() const { return view_ == nullptr; }
  // Closes the window as its close button would.
  void close();

 private:
  friend class GtkApp;
  void build(WebKitWebContext* context, WebKitNetworkSession* session,
             const std::string& bridge_script, GtkApplication* application);
  void set_committed(std::optional<std::string> url);

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager* manager, JSCValue* value,
                                    WebKitScriptMessageReply* reply, gpointer self);
  static void on_web_process_terminated(WebKitWebView* view,
                                        WebKitWebProcessTerminationReason reason, gpointer self);
  static GtkWidget* on_create(WebKitWebView* view, WebKitNavigationAction* action, gpointer self);
  static void on_destroy(::GtkWindow* window, gpointer self);
  // Asks the navigation handler; an address that does not parse is denied.
  bool allows(const std::string& target) const;
  // Loads url in the main frame from the main loop, outside WebKit's signals.
  void load_later(std::string url);

  std::weak_ptr<GtkApp> app_;
  WindowOptions options_;
  ::GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WebKitUserContentManager* manager_ = nullptr;
  mutable std::mutex mutex_;
  std::optional<std::string> committed_;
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
  void serve(WebKitURISchemeRequest* request);
  void dispatch(GtkWebviewWindow& window, const std::string& message, JSCContext* js,
                WebKitScriptMessageReply* reply);
  void forget(const std::string& label);

  AppContext context_;
  InvokeHandler handler_;
  BackendOptions options_;
  std::unique_ptr<Runtime> runtime_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitNetworkSession* session_ = nullptr;
  std::string bridge_script_;
  std::map<std::string, std::shared_ptr<GtkWebviewWindow>> windows_;
  std::thread::id main_thread_;
};

// The address of a built-in page: "index.html?change=1" becomes
// "okapp://localhost/index.html?change=1". Absolute addresses stay as given.
std::string local_page_url(std::string_view page);

// For an address on the local asset host (any scheme), the same path, query
// and fragment on the local scheme; nothing for every other address.
std::optional<std::string> asset_host_to_local(std::string_view url);

// Registers png as the default icon of every window, under icon_name, through
// an icon folder that it creates. Answers that folder whenever it was made,
// even when the icon could not be registered (remove it at exit); nothing when
// no folder could be made.
std::optional<std::filesystem::path> register_default_icon(const std::string& png,
                                                           const std::string& icon_name);

}  // namespace okd::fw::gtk
