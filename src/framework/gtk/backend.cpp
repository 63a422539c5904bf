#include "framework/gtk/backend.h"

#include <glib/gstdio.h>
#include <libsoup/soup.h>

#include <cstdio>
#include <exception>
#include <fstream>
#include <thread>
#include <utility>

#include "framework/gtk/bridge_script.h"
#include "platform/url/url.h"

namespace okd::fw::gtk {
namespace {

std::string local_origin() {
  return std::string(kLocalScheme) + "://" + std::string(kLocalSchemeHost);
}

// Program code called back from GLib or WebKit: an exception must not unwind
// through their C frames, so it is reported here and the main loop goes on.
template <class Fn>
void run_from_main_loop(Fn&& fn) noexcept {
  try {
    fn();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "main-thread work failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "main-thread work failed\n");
  }
}

// Runs fn on the default main context, always from the queue (never inline),
// so callers on the main thread see the same order as everyone else.
void post_to_main(std::function<void()> fn) {
  auto* box = new std::function<void()>(std::move(fn));
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(
      source,
      [](gpointer data) -> gboolean {
        run_from_main_loop(*static_cast<std::function<void()>*>(data));
        return G_SOURCE_REMOVE;
      },
      box, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

// Answers one bridge call. The first answer wins; the reply itself is sent
// on the main thread. A call that its handler took and dropped unanswered
// is rejected rather than left pending for ever.
class BridgeResolver final : public Resolver {
 public:
  BridgeResolver(std::string name, WebKitScriptMessageReply* reply, JSCContext* js)
      : name_(std::move(name)),
        reply_(webkit_script_message_reply_ref(reply)),
        js_(JSC_CONTEXT(g_object_ref(js))) {}
  ~BridgeResolver() override {
    if (!answered_.load()) send(false, "Command " + name_ + " was not answered");
  }

  void resolve(Json value) override { send(true, value.dump()); }
  void resolve_ordered(const nlohmann::ordered_json& value) override { send(true, value.dump()); }
  void reject(std::string text) override { send(false, std::move(text)); }

 private:
  void send(bool ok, std::string text) {
    if (answered_.exchange(true)) return;
    post_to_main([ok, text = std::move(text), reply = reply_, js = js_] {
      if (ok) {
        JSCValue* value = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, value);
        g_object_unref(value);
      } else {
        webkit_script_message_reply_return_error_message(reply, text.c_str());
      }
      webkit_script_message_reply_unref(reply);
      g_object_unref(js);
    });
  }

  std::string name_;
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
  std::atomic<bool> answered_{false};
};

void add_script(WebKitUserContentManager* manager, const std::string& source) {
  WebKitUserScript* script =
      webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

std::string local_page_url(std::string_view page) {
  if (url::parse(page)) return std::string(page);
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return local_origin() + "/" + std::string(page);
}

std::optional<std::string> asset_host_to_local(std::string_view text) {
  auto u = url::parse(text);
  if (!u || !u->has_host() || u->host.serialized != kLocalAssetHost) return std::nullopt;
  std::string out = local_origin() + u->pathname();
  if (u->query) out += "?" + *u->query;
  if (u->fragment) out += "#" + *u->fragment;
  return out;
}

std::optional<std::filesystem::path> register_default_icon(const std::string& png,
                                                           const std::string& icon_name) {
  GError* error = nullptr;
  char* dir = g_dir_make_tmp("okd-icon-XXXXXX", &error);
  if (!dir) {
    g_clear_error(&error);
    return std::nullopt;
  }
  std::filesystem::path folder(dir);
  g_free(dir);
  // The fallback theme "hicolor" is looked up in every search-path folder.
  std::filesystem::path apps = folder / "hicolor" / "256x256" / "apps";
  std::error_code failed;
  std::filesystem::create_directories(apps, failed);
  if (failed) return folder;
  {
    std::ofstream out(apps / (icon_name + ".png"), std::ios::binary);
    out.write(png.data(), static_cast<std::streamsize>(png.size()));
    if (!out) return folder;
  }
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return folder;
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(display);
  gtk_icon_theme_add_search_path(theme, folder.c_str());
  gtk_window_set_default_icon_name(icon_name.c_str());
  return folder;
}

// ---------------------------------------------------------------------------
// Window

GtkWebviewWindow::GtkWebviewWindow(std::weak_ptr<GtkApp> app, WindowOptions options)
    : app_(std::move(app)), options_(std::move(options)) {}

// Handles may be dropped on any thread; by then the window is closed and no
// GTK object is left to release (GtkApp keeps every open window).
GtkWebviewWindow::~GtkWebviewWindow() = default;

void GtkWebviewWindow::build(WebKitWebContext* context, WebKitNetworkSession* session,
                             const std::string& bridge_script, GtkApplication* application) {
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, std::string(kBridgeChannel).c_str(), nullptr);
  std::string signal = "script-message-with-reply-received::" + std::string(kBridgeChannel);
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), this);
  // The framework's own script first, so pages and the window's script both
  // find the prototype frozen and the bridge in place.
  if (!bridge_script.empty()) add_script(manager, bridge_script);
  if (!options_.init_script.empty()) add_script(manager, options_.init_script);

  WebKitSettings* settings = webkit_settings_new();
  // The one setting changed from WebKit's defaults: the built-in pages are
  // UTF-8 (Turkish texts) and served without a charset parameter, while
  // WebKit would otherwise decode such responses as ISO-8859-1.
  webkit_settings_set_default_charset(settings, "utf-8");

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

gboolean GtkWebviewWindow::on_script_message(WebKitUserContentManager*, JSCValue* value,
                                             WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  auto app = window->app_.lock();
  if (!app) {
    webkit_script_message_reply_return_error_message(reply, "the application has ended");
    return TRUE;
  }
  std::string text;
  if (jsc_value_is_string(value)) {
    char* s = jsc_value_to_string(value);
    text = s ? s : "";
    g_free(s);
  }
  app->dispatch(*window, text, jsc_value_get_context(value), reply);
  return TRUE;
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

// ---------------------------------------------------------------------------
// Application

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
  bridge_script_ = bridge_script(context_.config);

  // A context of our own: the scheme is registered once per context, and
  // tests run several applications in one process.
  web_context_ = webkit_web_context_new();
  auto* weak = new std::weak_ptr<GtkApp>(weak_from_this());
  webkit_web_context_register_uri_scheme(
      web_context_, std::string(kLocalScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        if (auto app = static_cast<std::weak_ptr<GtkApp>*>(data)->lock()) {
          app->serve(request);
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

void GtkApp::serve(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto u = url::parse(uri ? uri : "");
  std::optional<std::string> body;
  std::string path;
  if (u && u->has_host() && u->host.serialized == kLocalSchemeHost && context_.assets) {
    path = u->pathname();
    if (path == "/") path = "/index.html";
    body = context_.assets->get(path);
  }
  const bool found = body.has_value();
  if (!found) body = "Not Found";
  const std::string type = found ? std::string(mime_type_for(path)) : "text/plain";

  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  if (found)
    webkit_uri_scheme_response_set_status(response, 200, "OK");
  else
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (!context_.config.content_security_policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy",
                                context_.config.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

void GtkApp::dispatch(GtkWebviewWindow& window, const std::string& text, JSCContext* js,
                      WebKitScriptMessageReply* reply) {
  Json message = Json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object() || !message.contains("name") ||
      !message["name"].is_string()) {
    webkit_script_message_reply_return_error_message(reply, "invalid command message");
    return;
  }
  std::string name = message["name"].get<std::string>();
  auto resolver = std::make_shared<BridgeResolver>(name, reply, js);

  // Judged by the document committed in the main frame, nothing the page says.
  auto committed = window.committed_url();
  Caller caller{window.label(), window.webview_label(),
                committed ? std::optional<std::string_view>(*committed) : std::nullopt};
  bool admitted =
      options_.admission ? options_.admission(name, caller) : admit(context_.acl, name, caller);
  if (!admitted) {
    resolver->reject(not_allowed_text(name));
    return;
  }
  if (name == kAppVersionCommand) {
    resolver->resolve(context_.config.version);
    return;
  }
  Json args = message.contains("args") ? message["args"] : Json(nullptr);
  if (args.is_null()) args = Json::object();
  if (!args.is_object()) {
    resolver->reject("invalid args for command `" + name + "`: the arguments must be an object");
    return;
  }
  bool taken = false;
  if (handler_) {
    try {
      taken = handler_(InvokeMessage{name, std::move(args), window.shared_from_this(),
                                     shared_from_this(), resolver});
    } catch (const std::exception& e) {
      resolver->reject(e.what());
      return;
    } catch (...) {
      resolver->reject("unknown exception");
      return;
    }
  }
  if (!taken) resolver->reject("Command " + name + " not found");
}

std::variant<std::shared_ptr<WebviewWindow>, std::string> GtkApp::create_window(
    WindowOptions options) {
  if (options.label.empty()) return std::string("a window needs a label");
  if (windows_.count(options.label))
    return "a window with the label \"" + options.label + "\" already exists";
  std::string url = local_page_url(options.page);
  auto window = std::make_shared<GtkWebviewWindow>(weak_from_this(), std::move(options));
  window->build(web_context_, session_, bridge_script_, options_.application);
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

void GtkApp::forget(const std::string& label) {
  windows_.erase(label);
}

void GtkApp::run_on_main(std::function<void()> fn) {
  post_to_main(std::move(fn));
}

}  // namespace okd::fw::gtk
