// Loaded into the program under test with LD_PRELOAD. Once the first built-in
// page of a webview has loaded, runs the body of an async function given in
// OKD_PAGE_SCRIPT in that page's own script world and writes what it returns
// as {"result": text}. Every answer the program gives a page's command is
// written as {"resolved": text} or {"rejected": text}, with "files": the
// bytes that each file named in OKD_WATCHED_FILES (separated by commas) held
// at the moment of the answer, or null when it could not be read. All lines go
// to OKD_PAGE_LOG. Every call is passed on unchanged.
#include <webkit/webkit.h>

#include <fstream>
#include <iterator>
#include <mutex>
#include <set>
#include <string>

#include "../preload_shim.h"

namespace {

using namespace okd::preload;

std::mutex g_mutex;

void write(const Json& line) {
  static const std::string path = program_env("OKD_PAGE_LOG");
  append_line(path, line);
}

Json watched_files() {
  static const std::vector<std::string> names = split_commas(program_env("OKD_WATCHED_FILES"));
  Json files = Json::object();
  for (const std::string& name : names) {
    std::ifstream in(name, std::ios::binary);
    if (!in) {
      files[name] = nullptr;
      continue;
    }
    files[name] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  static std::set<const void*> started;  // main thread only
  if (event != WEBKIT_LOAD_FINISHED || started.count(view)) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (!uri || std::string(uri).rfind("okapp://localhost/", 0) != 0) return;
  static const std::string body = program_env("OKD_PAGE_SCRIPT");
  if (body.empty()) return;
  started.insert(view);
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        std::lock_guard lock(g_mutex);
        if (!value) {
          write({{"result_error", error ? error->message : "no value"}});
          if (error) g_error_free(error);
          return;
        }
        write({{"result", value_text(value)}});
        g_object_unref(value);
      },
      nullptr);
}

}  // namespace

extern "C" {

void webkit_web_view_load_uri(WebKitWebView* view, const gchar* uri) {
  static std::set<const void*> watched;  // main thread only
  if (in_program() && !watched.count(view)) {
    watched.insert(view);
    g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  }
  static auto real = next<void (*)(WebKitWebView*, const gchar*)>("webkit_web_view_load_uri");
  real(view, uri);
}

void webkit_script_message_reply_return_value(WebKitScriptMessageReply* reply, JSCValue* value) {
  {
    std::lock_guard lock(g_mutex);
    write({{"resolved", value_text(value)}, {"files", watched_files()}});
  }
  static auto real = next<void (*)(WebKitScriptMessageReply*, JSCValue*)>(
      "webkit_script_message_reply_return_value");
  real(reply, value);
}

void webkit_script_message_reply_return_error_message(WebKitScriptMessageReply* reply,
                                                      const char* message) {
  {
    std::lock_guard lock(g_mutex);
    write({{"rejected", message ? message : ""}, {"files", watched_files()}});
  }
  static auto real = next<void (*)(WebKitScriptMessageReply*, const char*)>(
      "webkit_script_message_reply_return_error_message");
  real(reply, message);
}

}  // extern "C"
