#include "framework/gtk/bridge.h"

#include <atomic>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/admission.h"
#include "framework/bridge_message.h"
#include "framework/gtk/application.h"
#include "framework/gtk/bridge_script.h"
#include "framework/gtk/bridge_text.h"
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

void dispatch(GtkApp& app, GtkWebviewWindow& window, std::string_view text, JSCContext* js,
              WebKitScriptMessageReply* reply) {
  auto decoded = decode_bridge_call(text);
  if (auto* error = std::get_if<std::string>(&decoded)) {
    webkit_script_message_reply_return_error_message(reply, error->c_str());
    return;
  }
  auto& call = std::get<BridgeCall>(decoded);
  auto resolver = std::make_shared<BridgeResolver>(call.name, reply, js);

  // The name and the sender's stamp are judged before anything else of the
  // message: a refused call never learns what its arguments would have got.
  const std::optional<std::string> committed = window.committed_url();
  if (app.admit({call.name, call.page_url, window.label(), window.webview_label(), committed}) !=
      Admission::Admit) {
    resolver->reject(not_allowed_text(call.name));
    return;
  }
  auto judged = judge_bridge_args(std::move(call));
  if (auto* error = std::get_if<std::string>(&judged)) {
    resolver->reject(std::move(*error));
    return;
  }
  auto& message = std::get<BridgeMessage>(judged);
  if (message.name == kAppVersionCommand) {
    resolver->resolve(app.context().config.version);
    return;
  }
  bool taken = false;
  if (const auto& handler = app.handler()) {
    try {
      taken = handler(InvokeMessage{message.name, std::move(message.args),
                                    window.shared_from_this(), app.shared_from_this(), resolver});
    } catch (const std::exception& e) {
      resolver->reject(e.what());
      return;
    } catch (...) {
      resolver->reject("unknown exception");
      return;
    }
  }
  if (!taken) resolver->reject("Command " + message.name + " not found");
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer self) {
  auto* window = static_cast<GtkWebviewWindow*>(self);
  auto app = window->app();
  if (!app) {
    webkit_script_message_reply_return_error_message(reply, "the application has ended");
    return TRUE;
  }
  // The framework's script sends nothing longer; a longer message is refused
  // by its length, before it is copied or decoded.
  auto text = take_bridge_text(value);
  if (!text) {
    webkit_script_message_reply_return_error_message(reply,
                                                     std::string(kInvalidMessageText).c_str());
    return TRUE;
  }
  dispatch(*app, *window, *text, jsc_value_get_context(value), reply);
  return TRUE;
}

// In the page's own world without a world name.
void add_script(WebKitUserContentManager* manager, const std::string& source, const char* world) {
  constexpr auto frames = WEBKIT_USER_CONTENT_INJECT_TOP_FRAME;
  constexpr auto time = WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START;
  WebKitUserScript* script =
      world
          ? webkit_user_script_new_for_world(source.c_str(), frames, time, world, nullptr, nullptr)
          : webkit_user_script_new(source.c_str(), frames, time, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
}

}  // namespace

void add_page_script(WebKitUserContentManager* manager, const std::string& source) {
  add_script(manager, source, nullptr);
}

void connect_bridge(WebKitUserContentManager* manager, GtkWebviewWindow* window,
                    const Config& config) {
  if (config.global_bridge) {
    const std::string world(kBridgeWorld);
    // Registered in the isolated world only: the page's own script does not
    // see window.webkit at all.
    webkit_user_content_manager_register_script_message_handler_with_reply(
        manager, std::string(kBridgeChannel).c_str(), world.c_str());
    std::string signal = "script-message-with-reply-received::" + std::string(kBridgeChannel);
    g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_script_message), window);
    add_script(manager, bridge_world_script(), world.c_str());
  }
  // The page's script first, so pages and the window's script both find the
  // prototype frozen and the bridge object in place.
  if (std::string page = bridge_script(config); !page.empty()) add_page_script(manager, page);
}

}  // namespace okd::fw::gtk
