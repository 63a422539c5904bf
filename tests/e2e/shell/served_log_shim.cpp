// Loaded into the program under test with LD_PRELOAD: writes one JSON line
// per built-in page the program serves (address, status, headers) and per
// answer it gives a page's command (the value's text, or the failure text)
// to the file named by OKD_SERVED_LOG. With OKD_SHOWN_IDS (ids separated by
// commas) it also reads, after each load of a webview, the text of those
// elements a few times a second and writes it whenever it changes: what the
// page shows. Every call is passed on unchanged.
#include <webkit/webkit.h>

#include <map>
#include <mutex>
#include <string>

#include "../preload_shim.h"

namespace {

using namespace okd::preload;

struct Pending {
  unsigned status = 0;
  Json headers = Json::object();
};

std::mutex g_mutex;
std::map<const void*, Pending> g_pending;

void write(const Json& line) {
  static const std::string path = program_env("OKD_SERVED_LOG");
  append_line(path, line);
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
  const std::string list = Json(split_commas(ids)).dump();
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
    write({{"resolved", value_text(value)}});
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
