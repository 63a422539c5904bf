/*
 * Checks how typed arguments are read out of an invoke message. message() builds the input,
 * arg_string() and arg_bool() return either the value or a failure, and the failure text is
 * compared in full because it must name the key, the command and the type found.
 */
#include <gtest/gtest.h>

#include "framework/app.h"

namespace okd::fw {
namespace {

InvokeMessage message(const char* name, Json args) {
  InvokeMessage m;
  m.name = name;
  m.args = std::move(args);
  return m;
}

TEST(ArgString, ErrorsNameTheKeyAndTheCommand) {
  struct Case {
    Json args;
    // A set value means success is expected; error is compared only when this is empty.
    std::optional<std::string> value;
    std::string error;
  };
  const std::string prefix = "invalid args `address` for command `test_server`: ";
  // Arguments that are null or an array count as a missing key, just like an empty object, and key
  // case matters. A key that is present but null is a type error instead. An empty string is a
  // valid value.
  const std::vector<Case> cases = {
      {{{"address", "127.0.0.1:8000"}}, "127.0.0.1:8000", ""},
      {{{"address", ""}}, "", ""},
      {Json::object(), std::nullopt, prefix + "missing required key address"},
      {Json(), std::nullopt, prefix + "missing required key address"},
      {Json::array({"127.0.0.1"}), std::nullopt, prefix + "missing required key address"},
      {{{"Address", "x"}}, std::nullopt, prefix + "missing required key address"},
      {{{"address", nullptr}}, std::nullopt, prefix + "invalid type: null, expected a string"},
      {{{"address", 8000}},
       std::nullopt,
       prefix + "invalid type: integer `8000`, expected a string"},
      {{{"address", true}},
       std::nullopt,
       prefix + "invalid type: boolean `true`, expected a string"},
      {{{"address", Json::array()}},
       std::nullopt,
       prefix + "invalid type: sequence, expected a string"},
  };
  for (const auto& c : cases) {
    auto r = arg_string(message("test_server", c.args), "address");
    if (c.value) {
      ASSERT_TRUE(is_ok(r)) << c.args.dump();
      EXPECT_EQ(std::get<std::string>(r), *c.value);
    } else {
      ASSERT_FALSE(is_ok(r)) << c.args.dump();
      EXPECT_EQ(failure_text(r), c.error) << c.args.dump();
    }
  }
}

// Nothing is converted: the string "true" and the number 1 both fail. The accepted case uses
// false, so success has to be read from is_ok() and not from the value.
TEST(ArgBool, TakesOnlyBooleans) {
  const std::string prefix = "invalid args `autoCheck` for command `update_preferences`: ";
  auto ok = arg_bool(message("update_preferences", {{"autoCheck", false}}), "autoCheck");
  ASSERT_TRUE(is_ok(ok));
  EXPECT_FALSE(std::get<bool>(ok));
  auto text = arg_bool(message("update_preferences", {{"autoCheck", "true"}}), "autoCheck");
  ASSERT_FALSE(is_ok(text));
  EXPECT_EQ(failure_text(text), prefix + "invalid type: string \"true\", expected a boolean");
  auto number = arg_bool(message("update_preferences", {{"autoCheck", 1}}), "autoCheck");
  ASSERT_FALSE(is_ok(number));
  EXPECT_EQ(failure_text(number), prefix + "invalid type: integer `1`, expected a boolean");
}

}  // namespace
}  // namespace okd::fw
