#include "platform/json/json.h"

#include <set>
#include <string>
#include <vector>

namespace okd::json {

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

}  // namespace

std::optional<Json> parse_strict(std::string_view text, ParseOptions options) {
  // The parser skips a byte-order mark by itself, so it is refused here.
  if (options.refuse_bom && text.substr(0, kBom.size()) == kBom) return std::nullopt;
  // The parser takes a NUL byte for the end of the input and would accept
  // whatever follows it. Valid JSON never holds one (not even in a string).
  if (text.find('\0') != std::string_view::npos) return std::nullopt;

  // One set of keys per open object; a key met twice marks the text refused.
  // The callback cannot fail the parse, so the mark is checked afterwards.
  std::vector<std::set<std::string>> open_objects;
  bool duplicate = false;
  Json::parser_callback_t track_keys = [&](int, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        open_objects.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!open_objects.empty()) open_objects.pop_back();
        break;
      case Json::parse_event_t::key:
        if (!open_objects.empty() &&
            !open_objects.back().insert(parsed.get<std::string>()).second) {
          duplicate = true;
        }
        break;
      default:
        break;
    }
    return true;
  };

  // The parser refuses invalid UTF-8 (inside strings and out), lone surrogate
  // escapes and anything but white space after the value.
  Json value =
      Json::parse(text.begin(), text.end(), options.refuse_duplicate_keys ? track_keys : nullptr,
                  /*allow_exceptions=*/false, /*ignore_comments=*/false);
  if (value.is_discarded() || duplicate) return std::nullopt;
  return value;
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

}  // namespace okd::json
