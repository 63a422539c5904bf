// What the command bridge carries from a page to the program, decoded. No
// display needed: the GTK backend hands every message through here.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace okd::fw {

// One page command with the address of the document that sent it.
struct BridgeMessage {
  // The sending document's address, as the framework's own script saw it
  // when it took the message; never a field the page wrote.
  std::string page_url;
  std::string name;
  nlohmann::json args;  // always an object ({} when the page sent none or null)
};

// The text the bridge refuses a malformed message with.
inline constexpr std::string_view kInvalidMessageText = "invalid command message";

// Decodes the envelope {"page": <address>, "message": <text>}, where text is
// the page's {"name": <command>, "args": <object or null>}. Fails with
// kInvalidMessageText for anything else (a name holding a NUL byte, which no
// error text could carry whole, included), or with the framework's argument
// error when args is neither an object nor null.
std::variant<BridgeMessage, std::string> decode_bridge_message(std::string_view text);

// The envelope for page_url and message, as the framework's script builds
// it (for tests and fuzzing).
std::string encode_bridge_envelope(std::string_view page_url, std::string_view message);

}  // namespace okd::fw
