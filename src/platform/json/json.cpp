#include "platform/json/json.h"

#include <set>
#include <string>
#include <vector>

namespace okd::json {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

enum class Duplicates { Allowed, Refused, RefusedForTopLevelKey };

std::optional<Json> parse(std::string_view text, bool refuse_bom, Duplicates duplicates,
                          std::string_view top_level_key = {}) {
  // The parser skips a byte-order mark by itself, so it is refused here.
  if (refuse_bom && text.substr(0, kBom.size()) == kBom) return std::nullopt;
  // The parser takes a NUL byte for the end of the input and would accept
  // whatever follows it. Valid JSON never holds one (not even in a string).
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  // Checked before the parser builds anything, so that a tree too deep to be
  // copied or written never exists.
  if (!nesting_within(text, MAX_NESTING)) return std::nullopt;

  // One set of keys per open object; a key met twice marks the text refused.
  // A key of the top-level object comes with depth 1.
  // The callback cannot fail the parse, so the mark is checked afterwards.
  std::vector<std::set<std::string, std::less<>>> open_objects;
  bool duplicate = false;
  Json::parser_callback_t track_keys = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key: {
        if (open_objects.empty()) break;
        const auto& key = parsed.get_ref<const std::string&>();
        if (duplicates == Duplicates::RefusedForTopLevelKey &&
            (depth != 1 || key != top_level_key)) {
          break;
        }
        if (!open_objects.back().insert(key).second) duplicate = true;
        break;
      }
      default:
        break;
    }
    return true;
  };

  // The parser refuses invalid UTF-8 (inside strings and out), lone surrogate
  // escapes and anything but white space after the value.
  Json value = Json::parse(text.begin(), text.end(),
                           duplicates == Duplicates::Allowed ? nullptr : track_keys,
                           /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (value.is_discarded() || duplicate) return std::nullopt;
  return value;
}

}  // namespace

std::optional<Json> parse_strict(std::string_view text, ParseOptions options) {
  return parse(text, options.refuse_bom,
               options.refuse_duplicate_keys ? Duplicates::Refused : Duplicates::Allowed);
}

std::optional<Json> parse_strict_unique_key(std::string_view text, std::string_view key) {
  return parse(text, /*refuse_bom=*/true, Duplicates::RefusedForTopLevelKey, key);
}

std::optional<uint64_t> as_unsigned(const Json& value) {
  if (value.is_number_unsigned()) return value.get<uint64_t>();
  // Parsed text gives a signed integer only when it carries a minus sign
  // ("-0" included), so a signed integer counts only when it was built in
  // code from a positive value.
  if (value.is_number_integer()) {
    auto v = value.get<int64_t>();
    if (v > 0) return static_cast<uint64_t>(v);
  }
  return std::nullopt;
}

bool nesting_within(std::string_view text, std::size_t limit) {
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

}  // namespace okd::json
