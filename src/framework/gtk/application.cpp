#include "framework/gtk/application.h"

#include <utility>

#include "framework/gtk/local_scheme.h"
#include "framework/gtk/main_loop.h"
#include "framework/gtk/view_settings.h"
#include "framework/gtk/window.h"

namespace okd::fw::gtk {

GtkApp::GtkApp(AppContext context, InvokeHandler handler, BackendOptions options)
    : context_(std::move(context)), handler_(std::move(handler)), options_(std::move(options)) {}

std::shared_ptr<GtkApp> GtkApp::create(AppContext context, InvokeHandler handler,
                                       BackendOptions options) {
  std::shared_ptr<GtkApp> app(
      new GtkApp(std::move(context), std::move(handler), std::move(options)));
  app->init();
  return app;
}

void GtkApp::init() {
  main_thread_ = std::this_thread::get_id();
  runtime_ = std::make_unique<Runtime>(options_.workers);

  // Before the first web process starts, which takes its scrollbars from
  // the GTK settings of the moment.
  use_classic_scrollbars();

  // A context of our own: the scheme is registered once per context, and
  // tests run several applications in one process.
  web_context_ = webkit_web_context_new();
  auto* weak = new std::weak_ptr<GtkApp>(weak_from_this());
  webkit_web_context_register_uri_scheme(
      web_context_, std::string(kLocalScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        if (auto app = static_cast<std::weak_ptr<GtkApp>*>(data)->lock()) {
          serve_local_request(app->context(), request);
          return;
        }
        GError* error =
            g_error_new_literal(G_IO_ERROR, G_IO_ERROR_CLOSED, "the application has ended");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
      },
      weak, [](gpointer data) { delete static_cast<std::weak_ptr<GtkApp>*>(data); });
  // A secure context, as https would be: the pages get the same APIs and
  // the same mixed-content rules.
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(web_context_), std::string(kLocalScheme).c_str());

  if (options_.session_data_dir && options_.session_cache_dir) {
    session_ = webkit_network_session_new(options_.session_data_dir->c_str(),
                                          options_.session_cache_dir->c_str());
    // Cookies are kept in memory unless given a file; the server's sign-in
    // must survive a restart.
    std::filesystem::path cookies = *options_.session_data_dir / "cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(
        webkit_network_session_get_cookie_manager(session_), cookies.c_str(),
        WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  } else {
    session_ = webkit_network_session_new_ephemeral();
  }
}

GtkApp::~GtkApp() {
  if (std::this_thread::get_id() != main_thread_) {
    // The last handle went with a worker's task: that worker cannot join
    // its own pool and WebKit objects belong to the main thread, so both
    // are left to the end of the process.
    Runtime::leave_running(std::move(runtime_));
    return;
  }
  // The worker pool goes first: its tasks may still hold window handles.
  runtime_.reset();
  // A window still open would call back into its freed handle when it closes.
  shutdown();
  if (session_) g_object_unref(session_);
  if (web_context_) g_object_unref(web_context_);
}

void GtkApp::shutdown() {
  auto windows = windows_;
  for (auto& [label, window] : windows)
    if (window->window_) gtk_window_destroy(window->window_);
  windows_.clear();
}

std::variant<std::shared_ptr<WebviewWindow>, std::string> GtkApp::create_window(
    WindowOptions options) {
  if (options.label.empty()) return std::string("a window needs a label");
  if (windows_.count(options.label))
    return "a window with the label \"" + options.label + "\" already exists";
  std::string url = local_page_url(options.page);
  auto window = std::make_shared<GtkWebviewWindow>(weak_from_this(), std::move(options));
  window->build(web_context_, session_, context_.config, options_.application);
  windows_[window->label()] = window;
  webkit_web_view_load_uri(window->view_, url.c_str());
  gtk_window_present(window->window_);
  return std::shared_ptr<WebviewWindow>(window);
}

std::shared_ptr<WebviewWindow> GtkApp::get_window(const std::string& label) {
  return window(label);
}

std::shared_ptr<GtkWebviewWindow> GtkApp::window(const std::string& label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second;
}

Admission GtkApp::admit(const PageCommand& command) const {
  return options_.admission ? admit_page_command(options_.admission, command)
                            : admit_page_command(context_.acl, command);
}

void GtkApp::forget(const std::string& label) {
  windows_.erase(label);
}

void GtkApp::run_on_main(std::function<void()> fn) {
  post_to_main(std::move(fn));
}

}  // namespace okd::fw::gtk
