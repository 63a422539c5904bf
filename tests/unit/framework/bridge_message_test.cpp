#include "framework/bridge_message.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>

#include "framework/context.h"
#include "platform/json/json.h"

namespace okd::fw {
namespace {

using Json = nlohmann::json;

const std::string kPage = "okapp://localhost/index.html";

std::string envelope(const std::string& message) {
  return encode_bridge_envelope(kPage, message);
}

// A message whose arguments hold objects that bring it to levels of nesting.
std::string nested_message(std::size_t levels) {
  std::string args;
  for (std::size_t i = 2; i < levels; ++i) args += R"({"k":)";
  args += "{}";
  for (std::size_t i = 2; i < levels; ++i) args += '}';
  return R"({"name":"connect","args":)" + args + "}";
}

TEST(BridgeMessage, DecodesTheEnvelopeAndThePagesMessage) {
  struct Case {
    const char* what;
    std::string text;
    std::string name;
    Json args;
  };
  const Case cases[] = {
      {"arguments", envelope(R"({"name":"save_server","args":{"address":"h:1"}})"), "save_server",
       Json{{"address", "h:1"}}},
      {"null arguments", envelope(R"({"name":"load_saved","args":null})"), "load_saved",
       Json::object()},
      {"no arguments", envelope(R"({"name":"load_saved"})"), "load_saved", Json::object()},
      {"a page field in the message is only a field",
       envelope(R"({"name":"load_saved","args":{},"page":"okapp://localhost/x.html"})"),
       "load_saved", Json::object()},
      {"an empty name is still a name", envelope(R"({"name":""})"), "", Json::object()},
      {"arguments at the reader's nesting bound", envelope(nested_message(json::MAX_NESTING)),
       "connect", Json::parse(nested_message(json::MAX_NESTING))["args"]},
  };
  for (const auto& c : cases) {
    auto decoded = decode_bridge_message(c.text);
    ASSERT_TRUE(std::holds_alternative<BridgeMessage>(decoded)) << c.what;
    const auto& m = std::get<BridgeMessage>(decoded);
    EXPECT_EQ(m.page_url, kPage) << c.what;
    EXPECT_EQ(m.name, c.name) << c.what;
    EXPECT_EQ(m.args, c.args) << c.what;
  }
}

TEST(BridgeMessage, RefusesWhatIsNotAWholeMessage) {
  const std::string invalid = "invalid command message";
  struct Case {
    const char* what;
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {"empty", "", invalid},
      {"the page's message without an envelope", R"({"name":"load_saved","args":{}})", invalid},
      {"envelope without page", R"({"message":"{\"name\":\"load_saved\"}"})", invalid},
      {"page not a string", R"({"page":1,"message":"{\"name\":\"load_saved\"}"})", invalid},
      {"message not a string", R"({"page":"okapp://localhost/","message":{"name":"x"}})", invalid},
      {"message not JSON", envelope("{name: 'load_saved'}"), invalid},
      {"message not an object", envelope(R"(["load_saved"])"), invalid},
      {"no name", envelope(R"({"args":{}})"), invalid},
      {"name not a string", envelope(R"({"name":7})"), invalid},
      // No error text could carry the name whole: the refusal would name
      // another command than the one sent.
      {"name with a NUL byte", envelope(R"({"name":"load_saved\u0000"})"), invalid},
      {"trailing text", envelope(R"({"name":"load_saved"} x)"), invalid},
      {"arguments of another type", envelope(R"({"name":"connect","args":[1]})"),
       "invalid args for command `connect`: the arguments must be an object"},
      {"arguments as text", envelope(R"({"name":"connect","args":"x"})"),
       "invalid args for command `connect`: the arguments must be an object"},
      {"arguments one level past the reader's nesting bound",
       envelope(nested_message(json::MAX_NESTING + 1)), invalid},
      {"arguments 100,000 levels deep", envelope(nested_message(100000)), invalid},
  };
  for (const auto& c : cases) {
    auto decoded = decode_bridge_message(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(decoded)) << c.what;
    EXPECT_EQ(std::get<std::string>(decoded), c.error) << c.what;
  }
}

// The name can be judged before the arguments: decoding reads the name alone,
// whatever the arguments are, and only judging them afterwards refuses what
// is not an object or is too deep for the reader.
TEST(BridgeMessage, DecodingLeavesTheArgumentsToTheirOwnJudgement) {
  const std::string wrong = "invalid args for command `connect`: the arguments must be an object";
  const std::string invalid = "invalid command message";
  struct Case {
    const char* what;
    std::string message;
    std::variant<Json, std::string> judged;  // the arguments, or the error
  };
  const Case cases[] = {
      {"an array", R"({"name":"connect","args":[1]})", wrong},
      {"a text", R"({"name":"connect","args":"x"})", wrong},
      {"a number", R"({"name":"connect","args":0})", wrong},
      {"an object", R"({"name":"connect","args":{"a":1}})", Json{{"a", 1}}},
      {"null", R"({"name":"connect","args":null})", Json::object()},
      {"none", R"({"name":"connect"})", Json::object()},
      {"one level past the reader's nesting bound", nested_message(json::MAX_NESTING + 1), invalid},
      {"100,000 levels deep", nested_message(100000), invalid},
  };
  for (const auto& c : cases) {
    auto decoded = decode_bridge_call(envelope(c.message));
    ASSERT_TRUE(std::holds_alternative<BridgeCall>(decoded)) << c.what;
    auto& call = std::get<BridgeCall>(decoded);
    EXPECT_EQ(call.name, "connect") << c.what;
    EXPECT_EQ(call.page_url, kPage) << c.what;
    auto judged = judge_bridge_args(std::move(call));
    if (const auto* error = std::get_if<std::string>(&c.judged)) {
      ASSERT_TRUE(std::holds_alternative<std::string>(judged)) << c.what;
      EXPECT_EQ(std::get<std::string>(judged), *error) << c.what;
    } else {
      ASSERT_TRUE(std::holds_alternative<BridgeMessage>(judged)) << c.what;
      EXPECT_EQ(std::get<BridgeMessage>(judged).args, std::get<Json>(c.judged)) << c.what;
    }
  }
}

TEST(SameDocumentOrigin, OnlyTheSameKindOfDocumentMaySpeakForTheOneShown) {
  struct Case {
    const char* sender;
    std::optional<std::string> shown;
    bool same;
  };
  const Case cases[] = {
      {"okapp://localhost/index.html", "okapp://localhost/index.html?change=1", true},
      {"okapp://localhost/index.html", "http://okapp.localhost/index.html", true},
      {"http://127.0.0.1:8000/ui/", "http://127.0.0.1:8000/ui/x#y", true},
      // A replaced server page while the built-in page is shown, and back.
      {"http://127.0.0.1:8000/ui/", "okapp://localhost/index.html", false},
      {"okapp://localhost/index.html", "http://127.0.0.1:8000/ui/", false},
      {"http://127.0.0.1:8000/ui/", "http://127.0.0.1:8001/ui/", false},
      {"http://127.0.0.1:8000/ui/", "https://127.0.0.1:8000/ui/", false},
      // Opaque origins are equal to nothing, not even to each other.
      {"data:text/html,x", "data:text/html,x", false},
      {"about:blank", "about:blank", false},
      {"okapp://other/index.html", "okapp://other/index.html", false},
      {"okapp://localhost/index.html", std::nullopt, false},
      {"not an address", "not an address", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(same_document_origin(c.sender, c.shown), c.same)
        << c.sender << " vs " << c.shown.value_or("(nothing)");
}

}  // namespace
}  // namespace okd::fw
