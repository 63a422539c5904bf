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

// Follows the parser's events and keeps the last string that key holds at
// the top level. The parser keeps its own stack, so depth costs no recursion.
class TopLevelString final : public nlohmann::json_sax<Json> {
 public:
  explicit TopLevelString(std::string_view key) : key_(key) {}

  bool null() override { return scalar(); }
  bool boolean(bool) override { return scalar(); }
  bool number_integer(number_integer_t) override { return scalar(); }
  bool number_unsigned(number_unsigned_t) override { return scalar(); }
  bool number_float(number_float_t, const string_t&) override { return scalar(); }
  bool string(string_t& s) override { return scalar(std::move(s)); }
  bool binary(binary_t&) override { return scalar(); }
  bool start_object(std::size_t) override {
    if (depth_ == 0) top_is_object_ = true;
    return open();
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(); }
  bool end_array() override { return close(); }
  bool key(string_t& k) override {
    at_key_ = depth_ == 1 && k == key_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  std::optional<std::string> result() const { return top_is_object_ ? found_ : std::nullopt; }

 private:
  // The value that follows the key: a string is kept, anything else leaves
  // nothing.
  bool scalar(std::optional<std::string> s = std::nullopt) {
    if (at_key_) found_ = std::move(s);
    at_key_ = false;
    return true;
  }
  bool open() {
    if (at_key_) found_.reset();
    at_key_ = false;
    ++depth_;
    return true;
  }
  bool close() {
    --depth_;
    return true;
  }

  std::string_view key_;
  std::size_t depth_ = 0;
  bool top_is_object_ = false;
  bool at_key_ = false;
  std::optional<std::string> found_;
};

}  // namespace

std::optional<std::string> top_level_string(std::string_view text, std::string_view key) {
  if (text.substr(0, kBom.size()) == kBom) return std::nullopt;
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  TopLevelString handler(key);
  if (!Json::sax_parse(text.begin(), text.end(), &handler, nlohmann::detail::input_format_t::json,
                       /*strict=*/true, /*ignore_comments=*/false))
    return std::nullopt;
  return handler.result();
}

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
