#include "framework/gtk/window.h"

#include <utility>

#include "framework/gtk/application.h"
#include "framework/gtk/bridge.h"
#include "framework/gtk/local_scheme.h"
#include "framework/gtk/main_loop.h"
#include "framework/gtk/view_settings.h"
#include "platform/url/url.h"

namespace okd::fw::gtk {

GtkWebviewWindow::GtkWebviewWindow(std::weak_ptr<GtkApp> app, WindowOptions options)
    : app_(std::move(app)), options_(std::move(options)) {}

// Handles may be dropped on any thread; by then the window is closed and no
// GTK object is left to release (GtkApp keeps every open window).
GtkWebviewWindow::~GtkWebviewWindow() = default;

void GtkWebviewWindow::build(WebKitWebContext* context, WebKitNetworkSession* session,
                             const Config& config, GtkApplication* application) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  connect_bridge(manager, this, config);
  if (!options_.init_script.empty()) add_page_script(manager, options_.init_script);

  WebKitSettings* settings = new_view_settings();
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                       "network-session", session, "user-content-manager", manager,
                                       "settings", settings, nullptr));
  g_object_unref(settings);
  // Our own references, so that both can still be disconnected while GTK
  // tears the window down; released in on_destroy.
  g_object_ref(view_);
  manager_ = manager;

  window_ = application ? GTK_WINDOW(gtk_application_window_new(application))
                        : GTK_WINDOW(gtk_window_new());
  gtk_window_set_title(window_, options_.title.c_str());
  gtk_window_set_default_size(window_, options_.width, options_.height);
  if (options_.min_width || options_.min_height)
    gtk_widget_set_size_request(GTK_WIDGET(view_), options_.min_width.value_or(-1),
                                options_.min_height.value_or(-1));
  gtk_window_set_child(window_, GTK_WIDGET(view_));

  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
}

std::optional<std::string> GtkWebviewWindow::navigate(const std::string& url) {
  if (!view_) return "the window \"" + options_.label + "\" is closed";
  if (!url::parse(url)) return "invalid address: " + url;
  webkit_web_view_load_uri(view_, url.c_str());
  return std::nullopt;
}

std::optional<std::string> GtkWebviewWindow::committed_url() const {
  std::lock_guard lock(mutex_);
  return committed_;
}

void GtkWebviewWindow::set_committed(std::optional<std::string> url) {
  std::lock_guard lock(mutex_);
  committed_ = std::move(url);
}

void GtkWebviewWindow::clear_browsing_data(
    std::function<void(std::optional<std::string> error)> done) {
  auto app = app_.lock();
  if (!view_ || !app || !app->session_) {
    post_to_main([done = std::move(done), label = options_.label] {
      done("the window \"" + label + "\" is closed");
    });
    return;
  }
  WebKitWebsiteDataManager* manager =
      webkit_network_session_get_website_data_manager(app->session_);
  using Done = std::function<void(std::optional<std::string>)>;
  webkit_website_data_manager_clear(
      manager, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Done> done(static_cast<Done*>(data));
        GError* error = nullptr;
        std::optional<std::string> failure;
        if (!webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result,
                                                      &error))
          failure = error && error->message ? error->message : "clearing browsing data failed";
        g_clear_error(&error);
        run_from_main_loop([&] { (*done)(std::move(failure)); });
      },
      new Done(std::move(done)));
}

void GtkWebviewWindow::close() {
  if (window_) gtk_window_close(window_);
}

void GtkWebviewWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  // Only a committed document counts: during the provisional phase the old
  // document still runs and keeps its own address.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  static_cast<GtkWebviewWindow*>(self)->set_committed(uri ? std::optional<std::string>(uri)
                                                          : std::nullopt);
}

gboolean GtkWebviewWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                                            WebKitPolicyDecisionType type, gpointer self) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
    return FALSE;
  auto* window = static_cast<GtkWebviewWindow*>(self);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  if (!window->allows(target)) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // The local asset host is never fetched from the network: the built-in
  // pages it names are loaded from the local scheme instead.
  auto local = asset_host_to_local(target);
  // The framework opens no further windows: an allowed new-window request
  // opens in this window's webview.
  if (!local && type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) local = target;
  if (!local) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  window->load_later(*local);
  return TRUE;
}

bool GtkWebviewWindow::allows(const std::string& target) const {
  auto parsed = url::parse(target);
  return parsed && (!options_.on_navigation || options_.on_navigation(*parsed));
}

void GtkWebviewWindow::load_later(std::string url) {
  std::weak_ptr<GtkWebviewWindow> weak = weak_from_this();
  post_to_main([weak, url = std::move(url)] {
    if (auto w = weak.lock(); w && w->view_) webkit_web_view_load_uri(w->view_, url.c_str());
  });
}

// window.open() asks for a new webview without a new-window decision first.
// The framework opens no further windows: an allowed address opens here.
GtkWidget* GtkWebviewWindow::on_create(WebKitWebView*, WebKitNavigationAction* action,
                                       gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  std::string target = uri ? uri : "";
  if (target.empty() || target == "about:blank" || !window->allows(target)) return nullptr;
  window->load_later(asset_host_to_local(target).value_or(target));
  return nullptr;
}

void GtkWebviewWindow::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason,
                                                 gpointer self) {
  static_cast<GtkWebviewWindow*>(self)->set_committed(std::nullopt);
}

void GtkWebviewWindow::on_destroy(::GtkWindow*, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  auto keep = window->shared_from_this();
  if (window->view_) {
    g_signal_handlers_disconnect_by_data(window->view_, window);
    g_object_unref(window->view_);
  }
  if (window->manager_) {
    g_signal_handlers_disconnect_by_data(window->manager_, window);
    g_object_unref(window->manager_);
    window->manager_ = nullptr;
  }
  g_signal_handlers_disconnect_by_data(window->window_, window);
  window->view_ = nullptr;
  window->window_ = nullptr;
  window->set_committed(std::nullopt);
  if (auto app = window->app_.lock()) app->forget(window->options_.label);
}

}  // namespace okd::fw::gtk
