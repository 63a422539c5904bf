#include "platform/json/json.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace okd::json {
namespace {

struct ParseCase {
  const char* name;
  std::string text;
  bool refuse_duplicates;
  bool accepted;
};

class ParseStrict : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseStrict, AcceptsExactlyOneValue) {
  const auto& c = GetParam();
  auto value = parse_strict(c.text, {.refuse_duplicate_keys = c.refuse_duplicates});
  EXPECT_EQ(value.has_value(), c.accepted) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseStrict,
    ::testing::Values(
        ParseCase{"object", R"({"a":1})", true, true},
        ParseCase{"white_space_around", " \t\r\n{\"a\":1} \t\r\n", true, true},
        ParseCase{"scalar", "42", true, true}, ParseCase{"empty", "", true, false},
        ParseCase{"white_space_only", " \n", true, false},
        ParseCase{"trailing_text", R"({"a":1}x)", true, false},
        ParseCase{"second_value", R"({"a":1} {})", true, false},
        ParseCase{"trailing_nul", std::string("{}\0", 3), true, false},
        ParseCase{"text_after_nul", std::string("{}\0{\"a\"}", 8), true, false},
        ParseCase{"bom", "\xEF\xBB\xBF{}", true, false},
        ParseCase{"bom_duplicates_allowed", "\xEF\xBB\xBF{}", false, false},
        ParseCase{"invalid_utf8_in_string", "{\"a\":\"\xC3\x28\"}", true, false},
        ParseCase{"overlong_utf8", "{\"a\":\"\xC0\xAF\"}", true, false},
        ParseCase{"utf8_surrogate", "{\"a\":\"\xED\xA0\x80\"}", true, false},
        ParseCase{"lone_surrogate_escape", R"({"a":"\ud800"})", true, false},
        ParseCase{"valid_utf8", "{\"a\":\"\xC3\xA7\xE2\x80\x94\"}", true, true},
        ParseCase{"comment", "{} // no", true, false},
        ParseCase{"duplicate_refused", R"({"a":1,"a":2})", true, false},
        ParseCase{"duplicate_allowed", R"({"a":1,"a":2})", false, true},
        ParseCase{"duplicate_nested", R"({"o":{"k":1,"k":null}})", true, false},
        ParseCase{"same_key_in_sibling_objects", R"({"a":{"k":1},"b":{"k":2},"k":3})", true, true},
        ParseCase{"same_key_in_array_items", R"([{"k":1},{"k":2}])", true, true},
        ParseCase{"duplicate_after_nested_object", R"({"k":{"x":1},"k":2})", true, false},
        ParseCase{"keys_differing_in_case", R"({"k":1,"K":2})", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseStrict, OnlyTheNamedTopLevelKeyMustBeUnique) {
  EXPECT_FALSE(parse_strict_unique_key(R"({"k":1,"a":0,"k":2})", "k"));
  EXPECT_TRUE(parse_strict_unique_key(R"({"a":1,"a":2,"k":3})", "k"));
  EXPECT_TRUE(parse_strict_unique_key(R"({"o":{"k":1,"k":2},"k":3})", "k"));
  EXPECT_TRUE(parse_strict_unique_key(R"([{"k":1,"k":2}])", "k"));
  EXPECT_FALSE(parse_strict_unique_key("\xEF\xBB\xBF{}", "k"));
}

// Arrays and objects nested `levels` deep, with the innermost holding text.
std::string nested(std::size_t levels, bool objects, std::string_view inner = "\"[{\"") {
  std::string text;
  for (std::size_t i = 0; i < levels; ++i) text += objects ? "{\"k\":" : "[";
  text += inner;
  for (std::size_t i = 0; i < levels; ++i) text += objects ? '}' : ']';
  return text;
}

struct NestingCase {
  const char* name;
  std::string text;
  bool accepted;
};

class Nesting : public ::testing::TestWithParam<NestingCase> {};

// Both readers share the bound; a text far past it is refused without the
// parser ever building the tree.
TEST_P(Nesting, BoundHoldsForBothReaders) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_strict(c.text).has_value(), c.accepted);
  EXPECT_EQ(parse_strict(c.text, {.refuse_duplicate_keys = true}).has_value(), c.accepted);
  EXPECT_EQ(parse_strict_unique_key(c.text, "k").has_value(), c.accepted);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Nesting,
    ::testing::Values(
        NestingCase{"arrays_at_the_bound", nested(MAX_NESTING, false), true},
        NestingCase{"arrays_one_past", nested(MAX_NESTING + 1, false), false},
        NestingCase{"objects_at_the_bound", nested(MAX_NESTING, true), true},
        NestingCase{"objects_one_past", nested(MAX_NESTING + 1, true), false},
        NestingCase{"mixed_one_past", "{\"k\":" + nested(MAX_NESTING, false) + "}", false},
        NestingCase{
            "siblings_each_at_the_bound",
            "[" + nested(MAX_NESTING - 1, true) + "," + nested(MAX_NESTING - 1, false) + "]", true},
        NestingCase{"brackets_in_text_do_not_count",
                    "[\"" + std::string(1000, '[') + "\\\"" + std::string(1000, '{') + "\"]", true},
        NestingCase{"a_million_deep", nested(1000000, false), false},
        NestingCase{"a_million_unclosed", std::string(1000000, '['), false}),
    [](const auto& info) { return std::string(info.param.name); });

// The name of a page's message is read before anything else of it, also
// when the rest is too deep for the strict reader.
TEST(TopLevelString, ReadsTheKeyOfTheTopLevelObjectOnly) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<std::string> found;
  };
  const Case cases[] = {
      {"a string", R"({"name":"load_saved","args":{}})", "load_saved"},
      {"after other keys", R"({"a":[1,{"name":"x"}],"name":"y"})", "y"},
      {"the last of a repeated key, as the reader keeps it", R"({"name":"a","name":"b"})", "b"},
      {"a repeat that is not a string", R"({"name":"a","name":1})", std::nullopt},
      {"escapes decoded", R"({"name":"a\u0062"})", "ab"},
      {"beside values nested far past the reader's bound",
       R"({"name":"n","args":)" + nested(100000, false) + "}", "n"},
      {"missing", R"({"args":{}})", std::nullopt},
      {"only in a nested object", R"({"o":{"name":"x"}})", std::nullopt},
      {"a number", R"({"name":7})", std::nullopt},
      {"null", R"({"name":null})", std::nullopt},
      {"an object", R"({"name":{"name":"x"}})", std::nullopt},
      {"an array", R"({"name":["x"]})", std::nullopt},
      {"the top level an array", R"([{"name":"x"}])", std::nullopt},
      {"trailing text", R"({"name":"x"} x)", std::nullopt},
      {"not JSON", "{name: 'x'}", std::nullopt},
      {"cut short", R"({"name":"x")", std::nullopt},
      {"a byte-order mark", "\xEF\xBB\xBF{\"name\":\"x\"}", std::nullopt},
      {"a NUL byte after the object", std::string("{\"name\":\"x\"}\0 x", 15), std::nullopt},
      {"invalid UTF-8", "{\"name\":\"\xFF\"}", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(top_level_string(c.text, "name"), c.found) << c.what;
}

TEST(ParseStrict, BomCanBeAllowed) {
  auto value = parse_strict("\xEF\xBB\xBF{}", {.refuse_bom = false});
  ASSERT_TRUE(value.has_value());
  EXPECT_TRUE(value->is_object());
}

struct UnsignedCase {
  const char* name;
  const char* text;
  std::optional<uint64_t> expected;
};

class AsUnsigned : public ::testing::TestWithParam<UnsignedCase> {};

TEST_P(AsUnsigned, ReadsOnlyPlainNonNegativeIntegers) {
  auto value = parse_strict(GetParam().text);
  ASSERT_TRUE(value.has_value()) << GetParam().text;
  EXPECT_EQ(as_unsigned(*value), GetParam().expected) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AsUnsigned,
    ::testing::Values(UnsignedCase{"one", "1", 1}, UnsignedCase{"zero", "0", 0},
                      UnsignedCase{"largest", "18446744073709551615", 18446744073709551615ull},
                      UnsignedCase{"one_past_the_largest", "18446744073709551616", std::nullopt},
                      UnsignedCase{"minus_zero", "-0", std::nullopt},
                      UnsignedCase{"minus_one", "-1", std::nullopt},
                      UnsignedCase{"fraction_point", "1.0", std::nullopt},
                      UnsignedCase{"exponent", "1e0", std::nullopt},
                      UnsignedCase{"string", "\"1\"", std::nullopt},
                      UnsignedCase{"boolean", "true", std::nullopt},
                      UnsignedCase{"null", "null", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AsUnsignedBuilt, PositiveValuesBuiltInCodeCount) {
  EXPECT_EQ(as_unsigned(Json(2)), 2u);
  EXPECT_EQ(as_unsigned(Json(2u)), 2u);
  EXPECT_EQ(as_unsigned(Json(-2)), std::nullopt);
}

}  // namespace
}  // namespace okd::json
