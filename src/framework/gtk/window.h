// A top-level GTK window holding one WebKit webview.
#pragma once

#include <webkit/webkit.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/app.h"

namespace okd::fw::gtk {

class GtkApp;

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
  // The application, while it lives.
  std::shared_ptr<GtkApp> app() const { return app_.lock(); }

 private:
  friend class GtkApp;
  void build(WebKitWebContext* context, WebKitNetworkSession* session, const Config& config,
             GtkApplication* application);
  void set_committed(std::optional<std::string> url);

  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision,
                                   WebKitPolicyDecisionType type, gpointer self);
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

}  // namespace okd::fw::gtk
