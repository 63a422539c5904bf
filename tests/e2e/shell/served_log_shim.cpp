// Loaded into the program under test with LD_PRELOAD: writes one JSON line
// per built-in page the program serves (address, status, headers) and per
// answer it gives a page's command (the value's text, or the failure text)
// to the file named by OKD_SERVED_LOG. With OKD_SHOWN_IDS (ids separated by
// commas) it also reads, after each load of a webview, the text of those
// elements a few times a second and writes it whenever it changes: what the
// page shows. Every call is passed on unchanged.
#include <dlfcn.h>
#include <stdlib.h>
#include <webkit/webkit.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

namespace {

using Json = nlohmann::json;

struct Pending {
  unsigned status = 0;
  Json headers = Json::object();
};

std::mutex g_mutex;
std::map<const void*, Pending> g_pending;

bool in_program() {
  std::error_code ignored;
  return std::filesystem::read_symlink("/proc/self/exe", ignored).filename() ==
         "orvane-keth-desktop";
}

// WebKit's own processes are started from the program; they need no log.
__attribute__((constructor)) void start() {
  if (in_program()) ::unsetenv("LD_PRELOAD");
}

void write(const Json& line) {
  static const std::string path = [] {
    const char* p = ::getenv("OKD_SERVED_LOG");
    return p && in_program() ? std::string(p) : std::string();
  }();
  if (path.empty()) return;
  std::ofstream out(path, std::ios::app | std::ios::binary);
  out << line.dump() << "\n";
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Reads the elements named by OKD_SHOWN_IDS in the page; stops after about
// 20 s of polling.
struct ShownPoll {
  WebKitWebView* view;
  std::string script;
  std::string last;
  int left = 80;
};

gboolean poll_shown(gpointer data) {
  auto* poll = static_cast<ShownPoll*>(data);
  webkit_web_view_evaluate_javascript(
      poll->view, poll->script.c_str(), -1, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* poll = static_cast<ShownPoll*>(data);
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (!value) return;
        char* text = jsc_value_to_string(value);
        if (text && poll->last != text) {
          poll->last = text;
          std::lock_guard lock(g_mutex);
          write({{"shown", Json::parse(text, nullptr, false)}});
        }
        g_free(text);
        g_object_unref(value);
      },
      poll);
  if (--poll->left > 0) return G_SOURCE_CONTINUE;
  // The last answer may still be on its way: the poll stays allocated.
  return G_SOURCE_REMOVE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  const char* ids = ::getenv("OKD_SHOWN_IDS");
  if (event != WEBKIT_LOAD_FINISHED || !ids) return;
  std::string list = "[";
  for (std::string rest = ids; !rest.empty();) {
    size_t comma = rest.find(',');
    list += Json(rest.substr(0, comma)).dump() + ",";
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  list.back() = ']';
  auto* poll = new ShownPoll{view,
                             "JSON.stringify(Object.fromEntries(" + list +
                                 ".map(id => [id, document.getElementById(id) ? "
                                 "document.getElementById(id).textContent : null])))",
                             "", 80};
  g_object_ref(view);
  g_timeout_add(250, poll_shown, poll);
}

}  // namespace

extern "C" {

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  static std::map<const void*, bool> watched;  // main thread only
  if (in_program() && !watched[view]) {
    watched[view] = true;
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
  static auto real = next<void (*)(WebKitWebView*, const gchar*)>("webkit_web_view_load_uri");
  real(view, uri);
}

void webkit_uri_scheme_response_set_status(WebKitURISchemeResponse* response, guint status,
                                           const gchar* reason) {
  {
    std::lock_guard lock(g_mutex);
    g_pending[response].status = status;
  }
  static auto real = next<void (*)(WebKitURISchemeResponse*, guint, const gchar*)>(
      "webkit_uri_scheme_response_set_status");
  real(response, status, reason);
}

void webkit_uri_scheme_response_set_http_headers(WebKitURISchemeResponse* response,
                                                 SoupMessageHeaders* headers) {
  {
    std::lock_guard lock(g_mutex);
    Json& out = g_pending[response].headers;
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer data) {
          (*static_cast<Json*>(data))[name] = value;
        },
        &out);
  }
  static auto real = next<void (*)(WebKitURISchemeResponse*, SoupMessageHeaders*)>(
      "webkit_uri_scheme_response_set_http_headers");
  real(response, headers);
}

void webkit_uri_scheme_request_finish_with_response(WebKitURISchemeRequest* request,
                                                    WebKitURISchemeResponse* response) {
  {
    std::lock_guard lock(g_mutex);
    Pending pending = g_pending[response];
    g_pending.erase(response);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    write({{"served", uri ? uri : ""}, {"status", pending.status}, {"headers", pending.headers}});
  }
  static auto real = next<void (*)(WebKitURISchemeRequest*, WebKitURISchemeResponse*)>(
      "webkit_uri_scheme_request_finish_with_response");
  real(request, response);
}

void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
  {
    std::lock_guard lock(g_mutex);
    char* text = jsc_value_to_string(value);
    write({{"resolved", text ? text : ""}});
    g_free(text);
  }
  static auto real = next<void (*)(WebKitScriptMessageReply*, JSCValue*)>(
      "webkit_script_message_reply_return_value");
  real(reply, value);
}

void webkit_script_message_reply_return_error_message(WebKitScriptMessageReply* reply,
                                                      const char* message) {
  {
    std::lock_guard lock(g_mutex);
    write({{"rejected", message ? message : ""}});
  }
  static auto real = next<void (*)(WebKitScriptMessageReply*, const char*)>(
      "webkit_script_message_reply_return_error_message");
  real(reply, message);
}

}  // extern "C"
