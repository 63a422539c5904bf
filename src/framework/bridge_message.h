// What the command bridge carries from a page to the program, decoded. No
// display needed: the GTK backend hands every message through here.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace okd::fw {

// The longest envelope the bridge carries, in UTF-16 code units (the length
// a script sees). The largest call a built-in page makes is
// update_preferences with its catalog address, which the update state must
// hold, and the state file is at most 1 MiB; written into the page's message
// and that into the envelope, each quotation mark or reverse solidus of the
// address takes four units for its two bytes in the file, so twice the file
// plus room for the page's address is never too small for a call the program
// could carry out. Anything longer is refused before it is copied out of the
// script engine.
inline constexpr std::size_t kBridgeMessageMaxLength = (2u << 20) + (64u << 10);

// One page command with the address of the document that sent it, its
// arguments not yet read.
struct BridgeCall {
  // The sending document's address, as the framework's own script saw it
  // when it took the message; never a field the page wrote.
  std::string page_url;
  std::string name;
  std::string message;  // the page's whole message text, as sent
};

// A call whose arguments have been judged.
struct BridgeMessage {
  std::string page_url;
  std::string name;
  nlohmann::json args;  // always an object ({} when the page sent none or null)
};

// The text the bridge refuses a malformed message with.
inline constexpr std::string_view kInvalidMessageText = "invalid command message";

// Decodes the envelope {"page": <address>, "message": <text>}, where text is
// the page's {"name": <command>, "args": <anything>}, and reads the name
// without building the arguments, so that admission can judge the name
// whatever the arguments are (too deep for the reader included). Fails with
// kInvalidMessageText when the text is not one JSON object with a string
// name (a name holding a NUL byte, which no error text could carry whole,
// included).
std::variant<BridgeCall, std::string> decode_bridge_call(std::string_view text);

// The call with its arguments read and judged: an object, or null for none.
// Fails with kInvalidMessageText when the strict reader refuses the message
// (nested past its bound), and with the framework's argument error for
// arguments of another type. Only for an admitted call: a refused one is
// answered by its name alone.
std::variant<BridgeMessage, std::string> judge_bridge_args(BridgeCall call);

// Both steps in one, for the tests and fuzzers of the decoding.
std::variant<BridgeMessage, std::string> decode_bridge_message(std::string_view text);

// The envelope for page_url and message, as the framework's script builds
// it (for tests and fuzzing).
std::string encode_bridge_envelope(std::string_view page_url, std::string_view message);

}  // namespace okd::fw
