#include "framework/gtk/bridge.h"

#include <atomic>
#include <exception>
#include <memory>
#include <string>
#include <utility>

#include "framework/gtk/application.h"
#include "framework/gtk/bridge_script.h"
#include "framework/gtk/main_loop.h"
#include "framework/gtk/window.h"

namespace okd::fw::gtk {
namespace {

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

void dispatch(GtkApp& app, GtkWebviewWindow& window, const std::string& text, JSCContext* js,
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
  if (!app.admits(name, caller)) {
    resolver->reject(not_allowed_text(name));
    return;
  }
  if (name == kAppVersionCommand) {
    resolver->resolve(app.context().config.version);
    return;
  }
  Json args = message.contains("args") ? message["args"] : Json(nullptr);
  if (args.is_null()) args = Json::object();
  if (!args.is_object()) {
    resolver->reject("invalid args for command `" + name + "`: the arguments must be an object");
    return;
  }
  bool taken = false;
  if (const auto& handler = app.handler()) {
    try {
      taken = handler(InvokeMessage{name, std::move(args), window.shared_from_this(),
                                    app.shared_from_this(), resolver});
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

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  auto app = window->app();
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
  dispatch(*app, *window, text, jsc_value_get_context(value), reply);
  return TRUE;
}

}  // namespace

void connect_bridge(WebKitUserContentManager* manager, GtkWebviewWindow* window) {
  webkit_user_content_manager_register_script_message_handler_with_reply(
      manager, std::string(kBridgeChannel).c_str(), nullptr);
  std::string signal = "script-message-with-reply-received::" + std::string(kBridgeChannel);
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), window);
}

}  // namespace okd::fw::gtk
