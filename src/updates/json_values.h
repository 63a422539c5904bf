// Typed reads of the updater's untyped JSON objects.
#pragma once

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

}  // namespace okd::updates
