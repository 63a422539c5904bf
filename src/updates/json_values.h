// Typed reads of the updater's untyped JSON objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace okd::updates {

// An integer without fraction or exponent that fits 64 unsigned bits. The
// parser stores integers written without a sign as unsigned; a non-negative
// signed value comes from code that built the object, or from the text "-0",
// which the parser cannot tell apart from a built 0 and which counts as 0.
inline std::optional<uint64_t> unsigned_value(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer() && v.get<int64_t>() >= 0)
    return static_cast<uint64_t>(v.get<int64_t>());
  return std::nullopt;
}

// The value under key when the object has it; nothing for a non-object.
inline const nlohmann::json* member(const nlohmann::json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// The string under key, or nothing when it is missing or of another type.
inline std::optional<std::string> string_member(const nlohmann::json& object,
                                                std::string_view key) {
  const auto* v = member(object, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

inline std::optional<uint64_t> unsigned_member(const nlohmann::json& object, std::string_view key) {
  const auto* v = member(object, key);
  return v == nullptr ? std::nullopt : unsigned_value(*v);
}

// Deepest nesting of arrays and objects that the updater reads from a catalog.
// Copying and writing a JSON tree recurse once per level, so a signed payload
// nested tens of thousands of levels deep would exhaust the stack.
inline constexpr std::size_t CATALOG_MAX_NESTING = 128;

// True when no array or object in text is nested deeper than limit levels
// (brackets inside strings do not count). Meant to run before the parser;
// text that is not JSON is left for the parser to refuse.
inline bool nesting_within(std::string_view text, std::size_t limit) {
  std::size_t depth = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > limit) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace okd::updates
