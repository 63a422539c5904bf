// Bytes as a page might send them through the command bridge, decoded as the
// backend decodes every message. The first byte picks the form: odd, the rest
// is the whole envelope; even, the rest is the page's own message, wrapped in
// the envelope that the framework's script builds, so that the inner decoding
// sees arbitrary text too. A decoded message keeps the promises that the
// router relies on; a refused one gives one of the two refusal texts.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../json_depth.h"
#include "framework/bridge_message.h"
#include "platform/json/json.h"

using Json = nlohmann::json;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string text(rest);
  if ((data[0] & 1) == 0) {
    // A page's message is a script's text, so it is always Unicode; other
    // bytes cannot reach the envelope.
    try {
      text = okd::fw::encode_bridge_envelope("okapp://localhost/index.html", rest);
    } catch (const Json::exception&) {
      return 0;
    }
  }
  const auto decoded = okd::fw::decode_bridge_message(text);
  if (const auto* message = std::get_if<okd::fw::BridgeMessage>(&decoded)) {
    if (!message->args.is_object()) __builtin_trap();
    if (message->name.find('\0') != std::string::npos) __builtin_trap();
    if (okd::fuzz::depth_of(message->args) >= okd::json::MAX_NESTING) __builtin_trap();
    // The router copies the arguments and answers are written out: both
    // recurse once per level.
    const Json copy = message->args;
    (void)copy.dump();
  } else {
    const std::string& refused = std::get<std::string>(decoded);
    if (refused != okd::fw::kInvalidMessageText &&
        refused.rfind("invalid args for command `", 0) != 0) {
      __builtin_trap();
    }
  }
  return 0;
}
