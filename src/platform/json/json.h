// Strict JSON reading on nlohmann/json.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace okd::json {

using Json = nlohmann::json;  // object keys sorted in byte order

struct ParseOptions {
  bool refuse_duplicate_keys = false;  // an object naming one key twice fails
  bool refuse_bom = true;              // a leading UTF-8 byte-order mark fails
};

// Exactly one JSON value, white space around it allowed; nothing on failure
// (including invalid UTF-8 and trailing text).
std::optional<Json> parse_strict(std::string_view text, ParseOptions options = {});

// As parse_strict (byte-order mark refused), but only a repeat of key in the
// top-level object fails; other repeated keys keep their last value, as the
// parser does.
std::optional<Json> parse_strict_unique_key(std::string_view text, std::string_view key);

// A JSON number written without sign, fraction or exponent that fits 64 bits.
std::optional<uint64_t> as_unsigned(const Json& value);

}  // namespace okd::json
