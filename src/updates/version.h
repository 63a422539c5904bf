// Version texts ("1.2.3") and the order of releases.
#pragma once

#include <compare>
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/result.h"

namespace okd::updates {

// Numbers read from a version text; three for a valid text, none for a
// release without a usable version.
using VersionParts = std::vector<uint64_t>;

// Exactly three pieces separated by ".", each an optional "+" followed by one
// or more ASCII digits whose value fits 64 bits. Fails with "Sürüm geçersiz".
Result<VersionParts> parse_version(std::string_view text);

// Element by element; a list that is a prefix of a longer one is smaller.
std::strong_ordering compare_versions(const VersionParts& a, const VersionParts& b);

struct ReleaseSortKey {
  VersionParts parts;  // empty when `version` is missing, not a string or invalid
  uint64_t build = 0;  // 0 when `build` is not an integer that fits 64 unsigned bits
};

ReleaseSortKey release_sort_key(const nlohmann::json& release);

// Strict weak order over all release objects: version parts, then build.
bool release_order_less(const nlohmann::json& a, const nlohmann::json& b);

}  // namespace okd::updates
