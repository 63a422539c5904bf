// Bytes as they might stand in connection.json or state.json, through the
// strict reader and each file's rules. Whatever is accepted is no deeper than
// the reader's bound, and copies, compares and writes out again (the work that
// recurses once per level) without trouble.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "../json_depth.h"
#include "main/connection/saved.h"
#include "platform/json/json.h"
#include "updates/state.h"

namespace {

using okd::json::Json;

void check_tree(const Json& value) {
  if (okd::fuzz::depth_of(value) > okd::json::MAX_NESTING) __builtin_trap();
  const Json copy = value;
  if (copy != value) __builtin_trap();
  // The parser accepts valid UTF-8 only, so writing out cannot fail, and
  // what is written reads back as the same tree.
  const auto again = okd::json::parse_strict(value.dump());
  if (!again || *again != value) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto value = okd::json::parse_strict(text)) {
    check_tree(*value);
    // The one-pass read of a top-level string (a bridge message's name)
    // agrees with the reader wherever the reader accepts the text.
    const auto member = value->is_object() ? value->find("name") : value->end();
    const std::optional<std::string> expected =
        member != value->end() && member->is_string()
            ? std::optional<std::string>(member->get<std::string>())
            : std::nullopt;
    if (okd::json::top_level_string(text, "name") != expected) __builtin_trap();
  }
  if (auto value = okd::json::parse_strict(text, {.refuse_duplicate_keys = true}))
    check_tree(*value);

  // connection.json: a saved origin is written in the program's own form,
  // which reads back as the same origin.
  const okd::app::Saved saved = okd::app::parse_saved(text);
  if (saved.last_server) {
    if (!okd::json::parse_strict_unique_key(text, "last_server")) __builtin_trap();
    const std::string written = okd::app::saved_file_bytes(*saved.last_server);
    if (okd::app::parse_saved(written).last_server != saved.last_server) __builtin_trap();
  }

  // state.json: an object or nothing; saving writes the compact form, which
  // loads back as the same state.
  if (auto state = okd::updates::parse_state_file(text)) {
    if (!state->is_object()) __builtin_trap();
    check_tree(*state);
    if (okd::updates::parse_state_file(state->dump()) != state) __builtin_trap();
  }
  return 0;
}
