#include "framework/bridge_message.h"

#include "platform/json/json.h"

namespace okd::fw {
namespace {

const std::string* string_member(const nlohmann::json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::variant<BridgeCall, std::string> decode_bridge_call(std::string_view text) {
  const std::string invalid(kInvalidMessageText);
  auto envelope = json::parse_strict(text);
  if (!envelope || !envelope->is_object()) return invalid;
  const std::string* page = string_member(*envelope, "page");
  const std::string* inner = string_member(*envelope, "message");
  if (!page || !inner) return invalid;

  auto name = json::top_level_string(*inner, "name");
  if (!name || name->find('\0') != std::string::npos) return invalid;
  return BridgeCall{*page, std::move(*name), *inner};
}

std::variant<BridgeMessage, std::string> judge_bridge_args(BridgeCall call) {
  auto message = json::parse_strict(call.message);
  if (!message || !message->is_object()) return std::string(kInvalidMessageText);
  nlohmann::json args = nlohmann::json::object();
  if (auto it = message->find("args"); it != message->end() && !it->is_null()) {
    if (!it->is_object())
      return "invalid args for command `" + call.name + "`: the arguments must be an object";
    args = std::move(*it);
  }
  return BridgeMessage{std::move(call.page_url), std::move(call.name), std::move(args)};
}

std::variant<BridgeMessage, std::string> decode_bridge_message(std::string_view text) {
  auto call = decode_bridge_call(text);
  if (auto* error = std::get_if<std::string>(&call)) return std::move(*error);
  return judge_bridge_args(std::get<BridgeCall>(std::move(call)));
}

std::string encode_bridge_envelope(std::string_view page_url, std::string_view message) {
  return nlohmann::json{{"page", page_url}, {"message", message}}.dump();
}

}  // namespace okd::fw
