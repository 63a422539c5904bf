// Strict JSON reading on nlohmann/json.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace okd::json {

using Json = nlohmann::json;  // object keys sorted in byte order

// Deepest nesting of arrays and objects that the strict reader accepts. The
// parser itself keeps its own stack, but copying, comparing and writing a
// tree recurse once per level, so every value that came from outside must be
// shallow enough for those. The program's files and messages are a few levels
// deep; a catalog release, the deepest, is stored inside the update state
// two levels below the catalog's top.
inline constexpr std::size_t MAX_NESTING = 128;

struct ParseOptions {
  bool refuse_duplicate_keys = false;  // an object naming one key twice fails
  bool refuse_bom = true;              // a leading UTF-8 byte-order mark fails
};

// Exactly one JSON value, white space around it allowed, nested no deeper
// than MAX_NESTING; nothing on failure (including invalid UTF-8 and trailing
// text).
std::optional<Json> parse_strict(std::string_view text, ParseOptions options = {});

// As parse_strict (byte-order mark refused, same nesting bound), but only a repeat of key in the
// top-level object fails; other repeated keys keep their last value, as the
// parser does.
std::optional<Json> parse_strict_unique_key(std::string_view text, std::string_view key);

// The string that key holds in the top-level object of text, read in one
// pass that builds no other value, so it also serves text nested too deep for
// the strict reader. Nothing when text is not exactly one JSON object (byte-order
// mark, NUL byte, invalid UTF-8 and trailing text refused as by parse_strict)
// or when key is missing or holds anything but a string. A repeated key gives
// its last value, as the reader does.
std::optional<std::string> top_level_string(std::string_view text, std::string_view key);

// A JSON number written without sign, fraction or exponent that fits 64 bits.
std::optional<uint64_t> as_unsigned(const Json& value);

// True when no array or object in text is nested deeper than limit levels.
// Exact for valid JSON (brackets inside strings do not count); text that is
// not JSON may go either way and is left to the parser to refuse.
bool nesting_within(std::string_view text, std::size_t limit);

}  // namespace okd::json
