// test_server against real loopback servers: every outcome, the exact request
// sent, and the failures that send nothing.
#include "main/connection/server_test.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "framework/testing/fake_app.h"
#include "main/shell/router.h"
#include "support/net/loopback_server.h"
#include "support/net/test_ca.h"

namespace {

using namespace std::chrono_literals;
using okd::app::ServerTestResult;
using okd::app::test_server;
using okd::app::TestServerOptions;
using okd::testing::LoopbackServer;
using okd::testing::RefusingPort;
using okd::testing::Reply;
using okd::testing::TestCa;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr const char* kUnreachablePrefix = "Sunucuya ulaşılamadı: ";
constexpr const char* kUnreachableSuffix =
    ". Adres/port, Tailscale bağlantısı ve sunucudaki hizmeti kontrol edin.";
constexpr const char* kOldServer =
    "Sunucu yanıt verdi ama yeni arayüzü desteklemiyor (eski Orvane Keth sürümü). Sunucuyu "
    "güncelleyin.";
constexpr const char* kUnrecognised = "Bu adreste Orvane Keth sunucusu yok (yanıt tanınmadı).";
constexpr const char* kNotOurs = "Bu adreste Orvane Keth sunucusu yok.";

std::string mismatch(const std::string& server_api) {
  return "Sürüm uyumsuz: sunucu API " + server_api +
         ", bu uygulama API 1 bekliyor. Sunucuyu veya masaüstü uygulamasını güncelleyin.";
}

enum class Where { Http, HttpsUntrusted, HttpsTrusted, RefusedPort };

struct Case {
  const char* name;
  Where where;
  Reply reply;
  bool ok;
  // The whole message; for an unreachable server, a part of the client's text.
  std::string message;
  std::optional<std::string> backend_version;
  std::optional<uint64_t> api_version;
  bool unreachable = false;
  std::chrono::milliseconds timeout = 5000ms;
};

std::string padded_to(std::string json, size_t size) {
  json.resize(size, ' ');
  return json;
}

const std::string kMetaOk = R"({"app":"orvane-keth","api_version":1,"backend_version":"1.4.2"})";

std::vector<Case> cases() {
  return {
      {"Refused", Where::RefusedPort, Reply{}, false, "onnect", {}, {}, true},
      {"NeverAnswers", Where::Http, Reply::never_answer(), false, "timed out", {}, {}, true, 800ms},
      {"ClosedBeforeStatus",
       Where::Http,
       Reply::close_at_once(),
       false,
       "Empty reply",
       {},
       {},
       true},
      {"HttpsUntrusted",
       Where::HttpsUntrusted,
       Reply::json(kMetaOk),
       false,
       "certificate",
       {},
       {},
       true},
      {"Redirect",
       Where::Http,
       Reply::redirect(302, "/elsewhere").with_reason("Moved Somewhere"),
       false,
       "Sunucu 302 Found döndürdü (erişim kısıtlı olabilir).",
       {},
       {}},
      {"NotFoundEvenWithMeta", Where::Http, Reply::json(kMetaOk, 404), false, kOldServer, {}, {}},
      {"ServiceUnavailable",
       Where::Http,
       Reply::text(503, "down"),
       false,
       "Sunucu 503 Service Unavailable döndürdü (erişim kısıtlı olabilir).",
       {},
       {}},
      {"Unauthorized",
       Where::Http,
       Reply::text(401, ""),
       false,
       "Sunucu 401 Unauthorized döndürdü (erişim kısıtlı olabilir).",
       {},
       {}},
      {"UnregisteredStatus",
       Where::Http,
       Reply::json(kMetaOk, 599),
       false,
       "Sunucu 599 <unknown status code> döndürdü (erişim kısıtlı olabilir).",
       {},
       {}},
      {"Html",
       Where::Http,
       Reply::text(200, "<!doctype html><html></html>", "text/html"),
       false,
       kUnrecognised,
       {},
       {}},
      {"EmptyBody", Where::Http, Reply::text(200, ""), false, kUnrecognised, {}, {}},
      {"NoContent", Where::Http, Reply::text(204, ""), false, kUnrecognised, {}, {}},
      {"TrailingText", Where::Http, Reply::json(kMetaOk + " x"), false, kUnrecognised, {}, {}},
      {"ByteOrderMark",
       Where::Http,
       Reply::json("\xEF\xBB\xBF" + kMetaOk),
       false,
       kUnrecognised,
       {},
       {}},
      {"BodyCutHalfway",
       Where::Http,
       Reply::json(kMetaOk).cut_after(20),
       false,
       kUnrecognised,
       {},
       {}},
      {"BodySlowerThanTimeOut",
       Where::Http,
       Reply::json(kMetaOk).slowly(4, 100ms),
       false,
       kUnrecognised,
       {},
       {},
       false,
       800ms},
      {"BodyOverLimit",
       Where::Http,
       Reply::json(padded_to(kMetaOk, okd::app::kServerTestBodyLimit + 1)),
       false,
       kUnrecognised,
       {},
       {}},
      {"JsonArray",
       Where::Http,
       Reply::json(R"([{"app":"orvane-keth","api_version":1}])"),
       false,
       kNotOurs,
       {},
       {}},
      {"AppOtherCase",
       Where::Http,
       Reply::json(R"({"app":"Orvane-Keth","api_version":1,"backend_version":"1.0"})"),
       false,
       kNotOurs,
       {},
       {}},
      {"AppMissing", Where::Http, Reply::json(R"({"api_version":1})"), false, kNotOurs, {}, {}},
      {"AppNotString",
       Where::Http,
       Reply::json(R"({"app":1,"api_version":1})"),
       false,
       kNotOurs,
       {},
       {}},
      {"Found", Where::Http, Reply::json(kMetaOk), true,
       "Orvane Keth sunucusu bulundu (sürüm 1.4.2).", "1.4.2", 1},
      {"FoundAsCreatedWithWhiteSpace", Where::Http, Reply::json("\r\n\t " + kMetaOk + " \n", 201),
       true, "Orvane Keth sunucusu bulundu (sürüm 1.4.2).", "1.4.2", 1},
      {"FoundWithContentTypeHtml", Where::Http, Reply::text(200, kMetaOk, "text/html"), true,
       "Orvane Keth sunucusu bulundu (sürüm 1.4.2).", "1.4.2", 1},
      {"FoundAtBodyLimit", Where::Http,
       Reply::json(padded_to(kMetaOk, okd::app::kServerTestBodyLimit)), true,
       "Orvane Keth sunucusu bulundu (sürüm 1.4.2).", "1.4.2", 1},
      {"FoundChunked", Where::Http, Reply::json(kMetaOk).chunked().slowly(7, 0ms), true,
       "Orvane Keth sunucusu bulundu (sürüm 1.4.2).", "1.4.2", 1},
      {"FoundAfterEarlyHints", Where::Http,
       Reply::json(kMetaOk).with_preface("HTTP/1.1 103 Early Hints\r\n\r\n"), true,
       "Orvane Keth sunucusu bulundu (sürüm 1.4.2).", "1.4.2", 1},
      {"FoundWithoutBackendVersion",
       Where::Http,
       Reply::json(R"({"app":"orvane-keth","api_version":1,"extra":[1,2]})"),
       true,
       "Orvane Keth sunucusu bulundu (sürüm ?).",
       {},
       1},
      {"FoundWithEmptyBackendVersion", Where::Http,
       Reply::json(R"({"app":"orvane-keth","api_version":1,"backend_version":""})"), true,
       "Orvane Keth sunucusu bulundu (sürüm ).", "", 1},
      {"FoundWithNumericBackendVersion",
       Where::Http,
       Reply::json(R"({"app":"orvane-keth","api_version":1,"backend_version":2})"),
       true,
       "Orvane Keth sunucusu bulundu (sürüm ?).",
       {},
       1},
      {"HttpsTrusted", Where::HttpsTrusted, Reply::json(kMetaOk), true,
       "Orvane Keth sunucusu bulundu (sürüm 1.4.2).", "1.4.2", 1},
      {"ApiVersion2", Where::Http,
       Reply::json(R"({"app":"orvane-keth","api_version":2,"backend_version":"2.0.0"})"), false,
       mismatch("2"), "2.0.0", 2},
      {"ApiVersion0",
       Where::Http,
       Reply::json(R"({"app":"orvane-keth","api_version":0})"),
       false,
       mismatch("0"),
       {},
       0},
      {"ApiVersionFraction",
       Where::Http,
       Reply::json(R"({"app":"orvane-keth","api_version":1.0,"backend_version":"1.4.2"})"),
       false,
       mismatch("?"),
       "1.4.2",
       {}},
      {"ApiVersionString",
       Where::Http,
       Reply::json(R"({"app":"orvane-keth","api_version":"1"})"),
       false,
       mismatch("?"),
       {},
       {}},
      {"ApiVersionExponent",
       Where::Http,
       Reply::json(R"({"app":"orvane-keth","api_version":1e0})"),
       false,
       mismatch("?"),
       {},
       {}},
      {"ApiVersionNegative",
       Where::Http,
       Reply::json(R"({"app":"orvane-keth","api_version":-1})"),
       false,
       mismatch("?"),
       {},
       {}},
      {"ApiVersionMissing",
       Where::Http,
       Reply::json(R"({"app":"orvane-keth","backend_version":"0.9"})"),
       false,
       mismatch("?"),
       "0.9",
       {}},
      {"ApiVersionBeyond64Bits",
       Where::Http,
       Reply::json(R"({"app":"orvane-keth","api_version":18446744073709551616})"),
       false,
       mismatch("?"),
       {},
       {}},
  };
}

class ServerTestOutcome : public ::testing::TestWithParam<Case> {};

TEST_P(ServerTestOutcome, AnswersTheResult) {
  const Case& c = GetParam();
  TestCa ca;
  RefusingPort refused;
  std::unique_ptr<LoopbackServer> server;
  if (c.where == Where::Http) server = std::make_unique<LoopbackServer>(c.reply);
  if (c.where == Where::HttpsTrusted || c.where == Where::HttpsUntrusted)
    server = std::make_unique<LoopbackServer>(ca, c.reply);
  const std::string origin = server ? server->origin() : refused.origin();
  // What a user types: the address without a scheme for http.
  const std::string typed = c.where == Where::Http ? server->address()
                            : server               ? server->origin()
                                                   : refused.address();

  TestServerOptions options;
  options.timeout = c.timeout;
  if (c.where == Where::HttpsTrusted) options.extra_ca_file = ca.ca_file();
  auto outcome = test_server(typed, options);
  ASSERT_TRUE(okd::is_ok(outcome)) << okd::failure_text(outcome);
  const ServerTestResult& r = std::get<ServerTestResult>(outcome);

  EXPECT_EQ(r.ok, c.ok);
  EXPECT_EQ(r.origin, origin);
  if (c.unreachable) {
    EXPECT_THAT(r.message, StartsWith(kUnreachablePrefix));
    EXPECT_THAT(r.message, EndsWith(kUnreachableSuffix));
    EXPECT_THAT(r.message, HasSubstr(c.message));
    EXPECT_GT(r.message.size(),
              std::string(kUnreachablePrefix).size() + std::string(kUnreachableSuffix).size() + 5);
  } else {
    EXPECT_EQ(r.message, c.message);
  }
  EXPECT_EQ(r.backend_version, c.backend_version);
  EXPECT_EQ(r.api_version, c.api_version);

  // One plain GET of the metadata path with only the client's default headers.
  if (server && c.where != Where::HttpsUntrusted) {
    ASSERT_EQ(server->request_count(), 1u);
    auto request = server->requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.target, "/api/v1/meta");
    ASSERT_EQ(request.headers.size(), 2u);
    EXPECT_EQ(request.header("Host"), server->address());
    EXPECT_EQ(request.header("Accept"), "*/*");
  }
  if (c.where == Where::HttpsUntrusted) {
    EXPECT_EQ(server->request_count(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, ServerTestOutcome, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ServerTestResultJson, CarriesExactlyTheFiveKeysInOrder) {
  ServerTestResult found{true, "http://127.0.0.1:8000", "m", "1.4.2", 1};
  EXPECT_EQ(found.to_json().dump(), R"({"ok":true,"origin":"http://127.0.0.1:8000","message":"m",)"
                                    R"("backend_version":"1.4.2","api_version":1})");
  ServerTestResult failed{false, "https://h", "x", std::nullopt, std::nullopt};
  EXPECT_EQ(failed.to_json().dump(),
            R"({"ok":false,"origin":"https://h","message":"x","backend_version":null,)"
            R"("api_version":null})");
}

// Addresses that do not normalise fail with their message and send nothing.
struct AddressCase {
  const char* name;
  std::string suffix;  // appended to the server's address; the prefix is chosen by the case
  std::string prefix;
  std::string message;
};

class ServerTestUnusableAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ServerTestUnusableAddress, FailsWithoutARequest) {
  const auto& c = GetParam();
  LoopbackServer server(Reply::json(kMetaOk));
  const std::string address =
      c.name == std::string("Empty") ? " \t\n" : c.prefix + server.address() + c.suffix;
  auto outcome = test_server(address);
  ASSERT_FALSE(okd::is_ok(outcome));
  EXPECT_EQ(okd::failure_text(outcome), c.message);
  EXPECT_EQ(server.connection_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, ServerTestUnusableAddress,
    ::testing::Values(
        AddressCase{"Empty", "", "", "Sunucu adresi girin."},
        AddressCase{"Path", "/ui", "", "Yalnızca adres ve port girin (ör. 100.101.102.103:8000)."},
        AddressCase{"MetaPath", "/api/v1/meta", "http://",
                    "Yalnızca adres ve port girin (ör. 100.101.102.103:8000)."},
        AddressCase{"Query", "?", "", "Yalnızca adres ve port girin (ör. 100.101.102.103:8000)."},
        AddressCase{"Ftp", "", "ftp://", "Yalnızca http veya https desteklenir."},
        AddressCase{"UserName", "", "http://user@", "Geçersiz adres."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServerTest, FailsWithTheClientsTextWhenTheClientCannotBeBuilt) {
  LoopbackServer server(Reply::json(kMetaOk));
  TestServerOptions options;
  options.extra_ca_file = "/nonexistent/okd-ca.pem";
  auto outcome = test_server(server.address(), options);
  ASSERT_FALSE(okd::is_ok(outcome));
  EXPECT_THAT(okd::failure_text(outcome), HasSubstr("/nonexistent/okd-ca.pem"));
  EXPECT_EQ(server.connection_count(), 0u);
}

TEST(ServerTest, SurroundingWhiteSpaceAndTrailingSlashNameTheSameOrigin) {
  LoopbackServer server(Reply::json(kMetaOk));
  auto outcome = test_server("\u00a0 http://" + server.address() + "/ \u3000");
  ASSERT_TRUE(okd::is_ok(outcome)) << okd::failure_text(outcome);
  EXPECT_EQ(std::get<ServerTestResult>(outcome).origin, server.origin());
  EXPECT_TRUE(std::get<ServerTestResult>(outcome).ok);
  EXPECT_EQ(server.requests().at(0).target, "/api/v1/meta");
}

// The page command through the router: a task that answers through the resolver.
class TestServerCommand : public ::testing::Test {
 protected:
  okd::fw::testing::FakeApp& app() { return *app_; }
  std::shared_ptr<okd::fw::testing::RecordingResolver> invoke(okd::fw::Json args) {
    auto resolver = std::make_shared<okd::fw::testing::RecordingResolver>();
    okd::fw::InvokeMessage m;
    m.name = "test_server";
    m.args = std::move(args);
    m.app = app_;
    m.resolver = resolver;
    EXPECT_TRUE(okd::app::invoke_handler(std::move(m)));
    EXPECT_TRUE(resolver->wait(std::chrono::seconds(20)));
    return resolver;
  }
  std::shared_ptr<okd::fw::testing::FakeApp> app_ =
      std::make_shared<okd::fw::testing::FakeApp>(std::nullopt);
};

TEST_F(TestServerCommand, AnswersTheResultObject) {
  LoopbackServer server(Reply::json(kMetaOk));
  auto resolver = invoke({{"address", server.address()}});
  ASSERT_TRUE(resolver->value) << resolver->error.value_or("");
  EXPECT_EQ(*resolver->value,
            okd::fw::Json({{"ok", true},
                           {"origin", server.origin()},
                           {"message", "Orvane Keth sunucusu bulundu (sürüm 1.4.2)."},
                           {"backend_version", "1.4.2"},
                           {"api_version", 1}}));
  EXPECT_EQ(resolver->answers, 1);
}

TEST_F(TestServerCommand, AnswersOkFalseAsAValue) {
  LoopbackServer server(Reply::text(503, ""));
  auto resolver = invoke({{"address", server.address()}});
  ASSERT_TRUE(resolver->value) << resolver->error.value_or("");
  EXPECT_EQ((*resolver->value)["ok"], false);
  EXPECT_TRUE((*resolver->value)["api_version"].is_null());
}

TEST_F(TestServerCommand, FailsWithTheAddressMessage) {
  auto resolver = invoke({{"address", "   "}});
  EXPECT_FALSE(resolver->value);
  EXPECT_EQ(resolver->error, "Sunucu adresi girin.");
}

TEST_F(TestServerCommand, FailsWithTheArgumentError) {
  auto missing = invoke(okd::fw::Json::object());
  EXPECT_EQ(missing->error,
            "invalid args `address` for command `test_server`: missing required key address");
  auto wrong = invoke({{"address", 8000}});
  EXPECT_THAT(wrong->error.value_or(""),
              StartsWith("invalid args `address` for command `test_server`: invalid type"));
}

}  // namespace
