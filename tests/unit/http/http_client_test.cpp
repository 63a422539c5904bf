#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/http/http.h"
#include "support/net/loopback_server.h"
#include "support/net/test_ca.h"

namespace {

using namespace std::chrono_literals;
using okd::http::BodyAction;
using okd::http::Client;
using okd::http::ClientOptions;
using okd::testing::LoopbackServer;
using okd::testing::RefusingPort;
using okd::testing::Reply;
using okd::testing::TestCa;
using ::testing::HasSubstr;

std::unique_ptr<Client> make_client(ClientOptions options = {}) {
  auto created = Client::create(std::move(options));
  if (auto* text = std::get_if<std::string>(&created)) {
    ADD_FAILURE() << *text;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<Client>>(created));
}

ClientOptions with_timeout(std::chrono::milliseconds t) {
  ClientOptions o;
  o.total_timeout = t;
  return o;
}

TEST(HttpClient, DeliversStatusHeadersAndBody) {
  LoopbackServer server(Reply::text(201, "hello body").with_header("X-Answer", "42"));
  auto client = make_client();
  okd::http::Response seen;
  int status_calls = 0;
  std::string body;
  auto outcome = client->get(
      server.url("/thing"), {},
      [&](const okd::http::Response& r) {
        ++status_calls;
        seen = r;
        EXPECT_TRUE(body.empty()) << "status must come before any body chunk";
        return BodyAction::Continue;
      },
      [&](std::string_view chunk) {
        body.append(chunk);
        return BodyAction::Continue;
      });
  EXPECT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.got_status);
  EXPECT_EQ(outcome.status, 201);
  EXPECT_FALSE(outcome.stopped);
  EXPECT_EQ(status_calls, 1);
  EXPECT_EQ(seen.status, 201);
  EXPECT_THAT(seen.headers,
              ::testing::Contains(std::pair<std::string, std::string>("X-Answer", "42")));
  EXPECT_EQ(body, "hello body");
}

TEST(HttpClient, SendsOnlyGivenHeadersBesidesHostAndAccept) {
  LoopbackServer server(Reply::text(200, "ok"));
  auto client = make_client();
  auto result = client->get_buffered(server.url("/api/v1/meta"),
                                     {{"X-Custom", "one two"}, {"Accept-Language", "tr"}});
  ASSERT_FALSE(result.outcome.error) << *result.outcome.error;
  ASSERT_EQ(server.request_count(), 1u);
  auto request = server.requests()[0];
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/v1/meta");
  EXPECT_EQ(request.version, "HTTP/1.1");
  EXPECT_TRUE(request.body.empty());
  EXPECT_FALSE(request.has_header("User-Agent"));
  std::vector<std::string> names;
  for (const auto& [name, value] : request.headers) names.push_back(name);
  EXPECT_THAT(names,
              ::testing::UnorderedElementsAre("Host", "Accept", "X-Custom", "Accept-Language"));
  EXPECT_EQ(request.header("Host"), server.address());
  EXPECT_EQ(request.header("Accept"), "*/*");
  EXPECT_EQ(request.header("X-Custom"), "one two");
  EXPECT_EQ(request.header("Accept-Language"), "tr");
}

TEST(HttpClient, SkipsInterimAnswers) {
  LoopbackServer server(Reply::text(200, "final")
                            .with_header("X-Final", "yes")
                            .with_preface("HTTP/1.1 103 Early Hints\r\nLink: </style.css>\r\n\r\n"
                                          "HTTP/1.1 100 Continue\r\n\r\n"));
  auto client = make_client();
  std::vector<long> statuses;
  okd::http::Headers final_headers;
  std::string body;
  auto outcome = client->get(
      server.url("/"), {},
      [&](const okd::http::Response& r) {
        statuses.push_back(r.status);
        final_headers = r.headers;
        return BodyAction::Continue;
      },
      [&](std::string_view chunk) {
        body.append(chunk);
        return BodyAction::Continue;
      });
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(outcome.status, 200);
  EXPECT_THAT(statuses, ::testing::ElementsAre(200));
  EXPECT_THAT(final_headers, ::testing::Not(::testing::Contains(::testing::Key("Link"))));
  EXPECT_THAT(final_headers,
              ::testing::Contains(std::pair<std::string, std::string>("X-Final", "yes")));
  EXPECT_EQ(body, "final");
}

TEST(HttpClient, RedirectIsTheAnswer) {
  LoopbackServer server(okd::testing::routes(
      {{"/from", Reply::redirect(302, "/to")}, {"/to", Reply::text(200, "followed")}}));
  auto client = make_client();
  auto result = client->get_buffered(server.url("/from"));
  EXPECT_FALSE(result.outcome.error);
  EXPECT_EQ(result.outcome.status, 302);
  EXPECT_TRUE(result.body.empty());
  EXPECT_EQ(server.request_count(), 1u);
}

TEST(HttpClient, TimeOutCoversTheBody) {
  // The status arrives at once; the body trickles for about 2 s.
  LoopbackServer server(Reply::text(200, "0123456789").slowly(1, 200ms));
  auto client = make_client(with_timeout(500ms));
  auto result = client->get_buffered(server.url("/slow"));
  ASSERT_TRUE(result.outcome.error);
  EXPECT_THAT(*result.outcome.error, HasSubstr("timed out"));
  EXPECT_TRUE(result.outcome.got_status);
  EXPECT_EQ(result.outcome.status, 200);
  EXPECT_LT(result.body.size(), 10u);
}

// Transfers that fail, before or after the status.
struct FailureCase {
  const char* name;
  std::function<std::unique_ptr<LoopbackServer>()> server;  // null: a refused port
  bool got_status;
  const char* error_part;
};

class HttpClientFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(HttpClientFailure, ReportsTheClientsErrorText) {
  const auto& c = GetParam();
  RefusingPort refused;
  std::unique_ptr<LoopbackServer> server = c.server ? c.server() : nullptr;
  std::string url = server ? server->url("/x") : refused.origin() + "/x";
  auto client = make_client(with_timeout(700ms));
  auto result = client->get_buffered(url);
  ASSERT_TRUE(result.outcome.error);
  EXPECT_THAT(*result.outcome.error, HasSubstr(c.error_part));
  EXPECT_EQ(result.outcome.got_status, c.got_status);
  EXPECT_FALSE(result.outcome.stopped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientFailure,
    ::testing::Values(
        FailureCase{"Refused", nullptr, false, "onnect"},
        FailureCase{"NeverAnswers",
                    [] { return std::make_unique<LoopbackServer>(Reply::never_answer()); }, false,
                    "timed out"},
        FailureCase{"ClosedBeforeStatus",
                    [] { return std::make_unique<LoopbackServer>(Reply::close_at_once()); }, false,
                    "Empty reply"},
        FailureCase{"CutHalfway",
                    [] {
                      return std::make_unique<LoopbackServer>(
                          Reply::text(200, std::string(1000, 'x')).cut_after(500));
                    },
                    true, "transfer closed"},
        FailureCase{"CutChunked",
                    [] {
                      return std::make_unique<LoopbackServer>(
                          Reply::text(200, std::string(1000, 'x')).chunked().cut_after(500));
                    },
                    true, "transfer closed"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HttpClient, StopInBodyCallbackAbortsTheTransfer) {
  LoopbackServer server(Reply::generated(64ull << 20));
  auto client = make_client();
  uint64_t received = 0;
  int chunks = 0;
  auto outcome = client->get(
      server.url("/big"), {}, [](const okd::http::Response&) { return BodyAction::Continue; },
      [&](std::string_view chunk) {
        received += chunk.size();
        return ++chunks == 3 ? BodyAction::Stop : BodyAction::Continue;
      });
  EXPECT_TRUE(outcome.stopped);
  EXPECT_FALSE(outcome.error);
  EXPECT_TRUE(outcome.got_status);
  EXPECT_EQ(chunks, 3);
  EXPECT_LT(received, 1ull << 20);
}

TEST(HttpClient, StopInStatusCallbackDeliversNoBody) {
  LoopbackServer server(Reply::text(200, "body"));
  auto client = make_client();
  int chunks = 0;
  auto outcome = client->get(
      server.url("/"), {}, [](const okd::http::Response&) { return BodyAction::Stop; },
      [&](std::string_view) {
        ++chunks;
        return BodyAction::Continue;
      });
  EXPECT_TRUE(outcome.stopped);
  EXPECT_FALSE(outcome.error);
  EXPECT_TRUE(outcome.got_status);
  EXPECT_EQ(outcome.status, 200);
  EXPECT_EQ(chunks, 0);
}

// An exception from a callback ends the transfer and reaches the caller; the
// client goes on serving requests.
TEST(HttpClient, ACallbackThatThrowsEndsTheTransferAndThrowsFromGet) {
  LoopbackServer server(Reply::generated(64ull << 20));
  auto client = make_client();
  auto continue_status = [](const okd::http::Response&) { return BodyAction::Continue; };
  auto continue_chunk = [](std::string_view) { return BodyAction::Continue; };
  int chunks = 0;
  EXPECT_THROW(client->get(server.url("/big"), {}, continue_status,
                           [&](std::string_view) -> BodyAction {
                             if (++chunks == 2) throw std::runtime_error("disk full");
                             return BodyAction::Continue;
                           }),
               std::runtime_error);
  EXPECT_EQ(chunks, 2);
  EXPECT_THROW(client->get(
                   server.url("/big"), {},
                   [](const okd::http::Response&) -> BodyAction { throw 7; }, continue_chunk),
               int);
  auto again = client->get(server.url("/big"), {}, continue_status,
                           [](std::string_view) { return BodyAction::Stop; });
  EXPECT_FALSE(again.error);
  EXPECT_TRUE(again.stopped);
}

TEST(HttpClient, StreamsALargeBodyIntact) {
  const uint64_t size = 8ull << 20;
  LoopbackServer server(Reply::generated(size).chunked());
  auto client = make_client();
  uint64_t offset = 0;
  bool intact = true;
  auto outcome = client->get(server.url("/big"), {}, nullptr, [&](std::string_view chunk) {
    for (char ch : chunk) intact = intact && ch == Reply::pattern_byte(offset++);
    return BodyAction::Continue;
  });
  EXPECT_FALSE(outcome.error);
  EXPECT_EQ(offset, size);
  EXPECT_TRUE(intact);
}

TEST(HttpClient, RefusesSchemesOtherThanHttpAndHttps) {
  auto client = make_client();
  for (const char* url : {"file:///etc/hostname", "ftp://127.0.0.1/", "gopher://127.0.0.1/"}) {
    auto result = client->get_buffered(url);
    EXPECT_TRUE(result.outcome.error) << url;
    EXPECT_FALSE(result.outcome.got_status) << url;
    EXPECT_TRUE(result.body.empty()) << url;
  }
}

class HttpsClient : public ::testing::Test {
 protected:
  TestCa ca_;
  LoopbackServer server_{ca_, Reply::text(200, "secret")};
};

TEST_F(HttpsClient, TrustsTheExtraCa) {
  ClientOptions options;
  options.extra_ca_file = ca_.ca_file();
  auto client = make_client(options);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto result = client->get_buffered("https://" + std::string(host) + ":" +
                                       std::to_string(server_.port()) + "/");
    EXPECT_FALSE(result.outcome.error) << host << ": " << *result.outcome.error;
    EXPECT_EQ(result.body, "secret") << host;
  }
}

TEST_F(HttpsClient, RefusesAnUntrustedCertificate) {
  TestCa other;
  for (auto extra : {std::optional<std::filesystem::path>{}, std::optional{other.ca_file()}}) {
    ClientOptions options;
    options.extra_ca_file = extra;
    auto client = make_client(options);
    auto result = client->get_buffered(server_.url("/"));
    ASSERT_TRUE(result.outcome.error);
    EXPECT_FALSE(result.outcome.got_status);
    EXPECT_EQ(server_.request_count(), 0u);
  }
}

// A trusted issuer is not enough: the certificate must name the host that
// was asked for, by address or by name.
TEST(HttpsClientHostName, RefusesACertificateIssuedForAnotherName) {
  TestCa ca({"other.invalid"});
  LoopbackServer server(ca, Reply::text(200, "secret"));
  ClientOptions options;
  options.extra_ca_file = ca.ca_file();
  auto client = make_client(options);
  for (const char* host : {"127.0.0.1", "localhost"}) {
    auto result = client->get_buffered("https://" + std::string(host) + ":" +
                                       std::to_string(server.port()) + "/");
    ASSERT_TRUE(result.outcome.error) << host;
    EXPECT_FALSE(result.outcome.got_status) << host;
    EXPECT_TRUE(result.body.empty()) << host;
  }
  EXPECT_EQ(server.request_count(), 0u);
}

TEST(HttpClientCreate, FailsOnAnUnreadableCaFile) {
  ClientOptions options;
  options.extra_ca_file = "/nonexistent/ca.pem";
  auto created = Client::create(options);
  ASSERT_TRUE(std::holds_alternative<std::string>(created));
  EXPECT_THAT(std::get<std::string>(created), HasSubstr("/nonexistent/ca.pem"));
}

}  // namespace
