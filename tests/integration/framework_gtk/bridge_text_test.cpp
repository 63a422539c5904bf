// Taking a message's text out of a script context: by its length in UTF-16
// code units, read before anything is copied.
#include "framework/gtk/bridge_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace okd::fw::gtk {
namespace {

// One context for the whole program, kept to its end as the program keeps
// its engine: releasing the last context tears down JavaScriptCore's VM, which
// releases its shared_ptr control blocks through this program's instance of
// _Sp_counted_base, and since the library is built without RTTI the sanitizer
// build's type check on that call reports an invalid vptr.
JSCContext* context() {
  static JSCContext* const js = jsc_context_new();
  return js;
}

class BridgeText : public ::testing::Test {
 protected:
  void TearDown() override { owned_.clear(); }
  // The value of a script expression, owned by the test.
  JSCValue* value(const std::string& expression) {
    JSCValue* v = jsc_context_evaluate(context(), expression.c_str(), -1);
    owned_.emplace_back(v, &g_object_unref);
    return v;
  }
  std::vector<std::unique_ptr<JSCValue, decltype(&g_object_unref)>> owned_;
};

TEST_F(BridgeText, TakesStringsUpToTheBoundOnly) {
  struct Case {
    const char* what;
    const char* expression;
    std::optional<std::string> text;  // with a bound of 4 code units
  };
  const Case cases[] = {
      {"at the bound", "'abcd'", "abcd"},
      {"one past it", "'abcde'", std::nullopt},
      {"empty", "''", ""},
      // Four code units, twelve bytes of UTF-8: the bound counts the units.
      {"characters of three bytes", "'\\u20ac\\u20ac\\u20ac\\u20ac'",
       "\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac\xe2\x82\xac"},
      // One character outside the basic plane is two units.
      {"surrogate pairs", "'\\u{1F600}\\u{1F600}\\u{1F600}'", std::nullopt},
      {"a number", "1234", std::nullopt},
      {"an object with a short length", "({ length: 1, toString() { return 'x'; } })",
       std::nullopt},
      {"an array", "['a']", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(take_bridge_text(value(c.expression), 4), c.text) << c.what;
  EXPECT_EQ(take_bridge_text(nullptr, 4), std::nullopt);
}

TEST_F(BridgeText, TheDefaultBoundIsTheBridgesBound) {
  const std::string n = std::to_string(kBridgeMessageMaxLength);
  auto at = take_bridge_text(value("'x'.repeat(" + n + ")"));
  ASSERT_TRUE(at.has_value());
  EXPECT_EQ(at->size(), kBridgeMessageMaxLength);
  EXPECT_EQ(take_bridge_text(value("'x'.repeat(" + n + " + 1)")), std::nullopt);
}

}  // namespace
}  // namespace okd::fw::gtk
