#include "updates/version.h"

#include <algorithm>

#include "updates/json_values.h"

namespace okd::updates {
namespace {

constexpr const char* kInvalid = "Sürüm geçersiz";

bool read_piece(std::string_view piece, uint64_t& value) {
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return false;  // nothing, or a sign alone
  uint64_t v = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return false;
    const uint64_t digit = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return false;  // would not fit 64 bits
    v = v * 10 + digit;
  }
  value = v;
  return true;
}

}  // namespace

Result<VersionParts> parse_version(std::string_view text) {
  VersionParts parts;
  size_t start = 0;
  for (;;) {
    const size_t dot = text.find('.', start);
    const std::string_view piece =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    uint64_t value = 0;
    if (!read_piece(piece, value)) return Failure{kInvalid};
    parts.push_back(value);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts.size() != 3) return Failure{kInvalid};
  return parts;
}

std::strong_ordering compare_versions(const VersionParts& a, const VersionParts& b) {
  return std::lexicographical_compare_three_way(a.begin(), a.end(), b.begin(), b.end());
}

ReleaseSortKey release_sort_key(const nlohmann::json& release) {
  ReleaseSortKey key;
  if (const auto version = string_member(release, "version")) {
    auto parsed = parse_version(*version);
    if (auto* parts = std::get_if<VersionParts>(&parsed)) key.parts = std::move(*parts);
  }
  key.build = unsigned_member(release, "build").value_or(0);
  return key;
}

bool release_order_less(const nlohmann::json& a, const nlohmann::json& b) {
  const ReleaseSortKey ka = release_sort_key(a);
  const ReleaseSortKey kb = release_sort_key(b);
  const auto order = compare_versions(ka.parts, kb.parts);
  if (order != 0) return order < 0;
  return ka.build < kb.build;
}

}  // namespace okd::updates
