// The catalog download and the connected server's version, against loopback
// servers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "framework/testing/fake_app.h"
#include "support/net/loopback_server.h"
#include "support/net/test_ca.h"
#include "updates/catalog.h"
#include "updates/release.h"

namespace okd::updates {
namespace {

using okd::testing::LoopbackServer;
using okd::testing::RefusingPort;
using okd::testing::Reply;
using okd::testing::TestCa;

// Checks fetch_catalog and connected_server_version against real loopback connections, down to the
// exact text or value each answers. The catalog cases start a server, fetch from it through
// fetch_text and compare one string that holds either the body or the failure message. The server
// version cases first write connection.json, then call ask, which gives a version or nothing, so
// the file has to be saved before the question. Request and connection counts on the servers back
// up the answers, showing that a refusal came before contact or that a redirect was not followed.
class CatalogFetchTest : public ::testing::Test {
 protected:
  // Without extra_ca_file the client would reject certificates issued by ca_. The ten seconds only
  // bound a stuck test; cases about timeouts shorten them on their own copy.
  NetOptions trusting() const {
    NetOptions o;
    o.extra_ca_file = ca_.ca_file();
    o.total_timeout = std::chrono::seconds(10);
    return o;
  }
  // The "(ok) " prefix keeps a body from being mistaken for a failure message, and makes an empty
  // body visible as "(ok) " instead of an empty string.
  std::string fetch_text(const std::string& source, const NetOptions& options) {
    auto r = fetch_catalog(source, options);
    return is_ok(r) ? "(ok) " + std::get<std::string>(r) : failure_text(r);
  }
  TestCa ca_;
};

TEST_F(CatalogFetchTest, AnswersTheBodyAndAsksWithoutCache) {
  LoopbackServer server(ca_, Reply::json(R"({"schema":1})"));
  EXPECT_EQ(fetch_text(server.url("/downloads/orvaneketh/releases/stable.json"), trusting()),
            R"((ok) {"schema":1})");
  const auto requests = server.requests();
  // Has to stop the test on failure, because requests[0] below would index an empty vector.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/downloads/orvaneketh/releases/stable.json");
  EXPECT_EQ(requests[0].header("Cache-Control"), "no-cache");
}

TEST_F(CatalogFetchTest, EmptyBodyIsAnAnswer) {
  LoopbackServer server(ca_, Reply::text(200, ""));
  EXPECT_EQ(fetch_text(server.url("/c.json"), trusting()), "(ok) ");
}

TEST_F(CatalogFetchTest, StatusMustBeExactly200) {
  LoopbackServer target(ca_, Reply::json("{}"));
  const std::vector<std::pair<const char*, Reply>> replies = {
      {"redirect", Reply::redirect(302, target.url("/c.json"))},
      {"permanent redirect", Reply::redirect(308, target.url("/c.json"))},
      {"204", Reply::text(204, "")},
      {"203", Reply::json("{}", 203)},
      {"404", Reply::text(404, "not found")},
      {"500", Reply::text(500, "oops")},
  };
  for (const auto& [name, reply] : replies) {
    SCOPED_TRACE(name);
    // The table is const, so each server gets its own copy of the reply.
    LoopbackServer server(ca_, Reply(reply));
    EXPECT_EQ(fetch_text(server.url("/c.json"), trusting()), "Katalog doğrudan200 dönmedi");
  }
  EXPECT_EQ(target.request_count(), 0u);  // the redirect target is never asked
}

TEST_F(CatalogFetchTest, RunningTotalLimit) {
  {
    // The limit is inclusive: a body of exactly CATALOG_MAX_BYTES is still returned whole.
    LoopbackServer server(ca_, Reply::generated(CATALOG_MAX_BYTES));
    auto r = fetch_catalog(server.url("/c.json"), trusting());
    // An assertion that ends the test, since std::get on a failure would throw instead of showing
    // the failure text.
    ASSERT_TRUE(is_ok(r)) << failure_text(r);
    EXPECT_EQ(std::get<std::string>(r).size(), CATALOG_MAX_BYTES);
  }
  // One byte over the limit is enough to fail. The chunked reply carries no Content-Length, so
  // there only counting the received bytes can find the excess; the last reply is 64 MiB, 67108864
  // bytes.
  for (auto reply :
       {Reply::generated(CATALOG_MAX_BYTES + 1), Reply::generated(CATALOG_MAX_BYTES + 1).chunked(),
        Reply::generated(64ull << 20)}) {
    LoopbackServer server(ca_, std::move(reply));
    EXPECT_EQ(fetch_text(server.url("/c.json"), trusting()), "Katalog çok büyük");
  }
}

TEST_F(CatalogFetchTest, ContentLengthIsNotTrusted) {
  // A header announcing a small body does not let a larger one through, and
  // one announcing a huge body does not refuse a small one early.
  LoopbackServer small(ca_, Reply::text(200, "{}").with_header("Content-Length", "2"));
  EXPECT_EQ(fetch_text(small.url("/c.json"), trusting()), "(ok) {}");
  LoopbackServer big(ca_, Reply::generated(CATALOG_MAX_BYTES + 1).chunked());
  EXPECT_EQ(fetch_text(big.url("/c.json"), trusting()), "Katalog çok büyük");
}

TEST_F(CatalogFetchTest, CutBodyIsAnInterruptedDownload) {
  // The reply breaks off after 1000 of 5000 bytes. The part that did arrive must not be returned
  // as a catalog.
  LoopbackServer server(ca_, Reply::text(200, std::string(5000, 'x')).cut_after(1000));
  EXPECT_EQ(fetch_text(server.url("/c.json"), trusting()), "Katalog indirmesi kesildi");
}

TEST_F(CatalogFetchTest, TimeOutWhileReadingIsAnInterruptedDownload) {
  // Sent in steps of 10 with 200 ms pauses, 100 bytes take about two seconds. The 500 ms limit
  // therefore expires after the body has begun, which is what separates this message from the
  // unreachable one.
  LoopbackServer server(
      ca_, Reply::text(200, std::string(100, 'x')).slowly(10, std::chrono::milliseconds(200)));
  NetOptions o = trusting();
  o.total_timeout = std::chrono::milliseconds(500);
  EXPECT_EQ(fetch_text(server.url("/c.json"), o), "Katalog indirmesi kesildi");
}

TEST_F(CatalogFetchTest, NoAnswerMeansUnreachable) {
  RefusingPort refused;
  EXPECT_EQ(fetch_text("https://" + refused.address() + "/c.json", trusting()),
            "Yayın kaynağına ulaşılamadı");

  // The same kind of timeout as in the slow body case, but here no answer has begun, so it counts
  // as unreachable and not as interrupted.
  LoopbackServer silent(ca_, Reply::never_answer());
  NetOptions o = trusting();
  o.total_timeout = std::chrono::milliseconds(300);
  EXPECT_EQ(fetch_text(silent.url("/c.json"), o), "Yayın kaynağına ulaşılamadı");

  // A certificate from a CA the client does not trust.
  LoopbackServer untrusted(ca_, Reply::json("{}"));
  // Default options lack extra_ca_file, so the TLS handshake fails. The HTTP request would only
  // follow the handshake, hence the count of zero below.
  EXPECT_EQ(fetch_text(untrusted.url("/c.json"), NetOptions{}), "Yayın kaynağına ulaşılamadı");
  EXPECT_EQ(untrusted.request_count(), 0u);
}

TEST_F(CatalogFetchTest, AddressRuleComesBeforeAnyRequest) {
  // Built without a CA, so its address is plain http.
  LoopbackServer plain(Reply::json("{}"));
  EXPECT_EQ(fetch_text(plain.url("/c.json"), trusting()), "Yayın adresi reddedildi");
  EXPECT_EQ(fetch_text("", trusting()), "HTTPS yayın kaynağı ayarlanmamış");
  // Counts connections, not requests: the address is refused before a socket to the server is even
  // opened.
  EXPECT_EQ(plain.connection_count(), 0u);
}

// connected_server_version reads connection.json from a temporary application
// folder and asks the server it names.
class ServerVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device rd;
    // The process id and a random number keep test processes running at the same time out of each
    // other's folders. Only the path is formed here; save creates the folder.
    root_ = std::filesystem::temp_directory_path() /
            ("okd-server-version-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    app_dir_ = root_ / "com.orvane.keth.desktop";
    app_ = std::make_shared<fw::testing::FakeApp>(app_dir_, 1);
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::filesystem::remove_all(root_, ec);
  }
  // Replaces any earlier file. The temporary stream closes at the end of its statement, so the
  // bytes are written out before ask reads them.
  void save(const std::string& connection_json) {
    std::filesystem::create_directories(app_dir_);
    std::ofstream(app_dir_ / "connection.json", std::ios::binary) << connection_json;
  }
  // The origin is inserted without JSON escaping, so it must not contain quotes or backslashes.
  void save_server(const std::string& origin) {
    save("{\n  \"last_server\": \"" + origin + "\"\n}");
  }
  // Overwrites total_timeout whatever the caller set; other options, such as extra_ca_file, pass
  // through.
  std::optional<std::string> ask(NetOptions o = {}) {
    o.total_timeout = std::chrono::seconds(10);
    return connected_server_version(app_, o);
  }
  // An acceptable answer, with api_version as the integer 1 and backend_version as a string. The
  // unsuitable answers below mostly depart from it in a single point.
  static Reply meta(const std::string& backend_version) {
    return Reply::json(R"({"app":"orvane-keth","api_version":1,"backend_version":")" +
                       backend_version + R"("})");
  }

  std::filesystem::path root_, app_dir_;
  std::shared_ptr<fw::testing::FakeApp> app_;
};

TEST_F(ServerVersionTest, AnswersTheBackendVersion) {
  LoopbackServer server(meta("1.4.0"));
  save_server(server.origin());
  EXPECT_EQ(ask(), "1.4.0");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/meta");
  // Unlike the catalog request, this one does not ask caches to step aside.
  EXPECT_FALSE(requests[0].has_header("Cache-Control"));
  EXPECT_TRUE(std::filesystem::is_directory(app_dir_ / "updates"));
}

TEST_F(ServerVersionTest, TrailingSlashesOfTheStoredTextAreDropped) {
  LoopbackServer server(meta("1.4.0"));
  // Joined unchanged, the path would start with four slashes; the target below shows that a single
  // one remains.
  save_server(server.origin() + "///");
  EXPECT_EQ(ask(), "1.4.0");
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/api/v1/meta");
}

TEST_F(ServerVersionTest, HttpsServerWithTheTestCa) {
  TestCa ca;
  LoopbackServer server(ca, meta("2.0.1"));
  save_server(server.origin());
  NetOptions o;
  o.extra_ca_file = ca.ca_file();
  EXPECT_EQ(ask(o), "2.0.1");
}

TEST_F(ServerVersionTest, MetaBodyLimit) {
  std::string body = R"({"app":"orvane-keth","api_version":1,"backend_version":"1.4.0"})";
  // Pads to exactly META_MAX_BYTES with spaces, which are legal after a JSON value, so only the
  // length changes. The subtraction is unsigned and relies on the body being shorter than the
  // limit.
  body.append(META_MAX_BYTES - body.size(), ' ');
  {
    LoopbackServer server(Reply::json(body));
    save_server(server.origin());
    EXPECT_EQ(ask(), "1.4.0");
  }
  // One byte over the limit. The text is still valid JSON, so the missing version can only come
  // from its size.
  body.push_back(' ');
  LoopbackServer server(Reply::json(body));
  save_server(server.origin());
  EXPECT_EQ(ask(), std::nullopt);
}

TEST_F(ServerVersionTest, UnsuitableAnswersGiveNone) {
  LoopbackServer good(meta("1.4.0"));
  // Version 1.0 equals 1 as a number but is refused, because api_version has to be written as an
  // integer.
  const std::vector<std::pair<const char*, Reply>> replies = {
      {"redirect", Reply::redirect(302, good.url("/api/v1/meta"))},
      {"status 500",
       Reply::json(R"({"app":"orvane-keth","api_version":1,"backend_version":"1"})", 500)},
      {"api_version 2",
       Reply::json(R"({"app":"orvane-keth","api_version":2,"backend_version":"1.4.0"})")},
      {"api_version 1.0",
       Reply::json(R"({"app":"orvane-keth","api_version":1.0,"backend_version":"1.4.0"})")},
      {"api_version as text",
       Reply::json(R"({"app":"orvane-keth","api_version":"1","backend_version":"1.4.0"})")},
      {"backend_version missing", Reply::json(R"({"app":"orvane-keth","api_version":1})")},
      {"backend_version a number",
       Reply::json(R"({"app":"orvane-keth","api_version":1,"backend_version":140})")},
      {"another product",
       Reply::json(R"({"app":"other","api_version":1,"backend_version":"1.4.0"})")},
      {"not JSON", Reply::text(200, "orvane-keth 1.4.0")},
      {"an array",
       Reply::json(R"([{"app":"orvane-keth","api_version":1,"backend_version":"1.4.0"}])")},
      {"cut body", meta("1.4.0").cut_after(10)},
  };
  for (const auto& [name, reply] : replies) {
    SCOPED_TRACE(name);
    // Braces are needed: with parentheses this line would declare a function taking a parameter
    // named reply.
    LoopbackServer server{Reply(reply)};
    save_server(server.origin());
    EXPECT_EQ(ask(), std::nullopt);
  }
  // The redirect in the table points at a server with a perfectly good answer, so following it
  // would show up here as well as in the version.
  EXPECT_EQ(good.request_count(), 0u);
}

TEST_F(ServerVersionTest, UnusableSavedConnectionGivesNone) {
  LoopbackServer server(meta("1.4.0"));
  const std::string origin = server.origin();
  // The bare host and port, so that the table can put a user name, a password or another scheme in
  // front of it, or leave the scheme out.
  const std::string host = origin.substr(std::string("http://").size());
  // Many entries name the running server, so a lenient reader would reach it and raise its request
  // count. A repeated last_server is refused even when both values are the same.
  const std::vector<std::pair<const char*, std::optional<std::string>>> files = {
      {"no file", std::nullopt},
      {"empty file", ""},
      {"null", R"({"last_server":null})"},
      {"no key", R"({"other":"x"})"},
      {"a number", R"({"last_server":8000})"},
      {"two keys", R"({"last_server":")" + origin + R"(","last_server":")" + origin + R"("})"},
      {"byte-order mark", "\xEF\xBB\xBF{\"last_server\":\"" + origin + "\"}"},
      {"text after the object", R"({"last_server":")" + origin + R"("} x)"},
      {"top level array", R"([")" + origin + R"("])"},
      {"cut file", R"({"last_server":")" + origin},
      {"user name", R"({"last_server":"http://user@)" + host + R"("})"},
      {"password", R"({"last_server":"http://user:pw@)" + host + R"("})"},
      {"other scheme", R"({"last_server":"ftp://)" + host + R"("})"},
      {"not an address", R"({"last_server":")" + host + R"("})"},
      {"empty text", R"({"last_server":""})"},
  };
  for (const auto& [name, file] : files) {
    SCOPED_TRACE(name);
    // Clears the previous case's file, so that "no file" really has none. Removing a path that
    // does not exist is not an error, which covers the first round, before save has created the
    // folder.
    std::filesystem::remove(app_dir_ / "connection.json");
    if (file) save(*file);
    EXPECT_EQ(ask(), std::nullopt);
  }
  EXPECT_EQ(server.request_count(), 0u);
  // The same file, well-formed, is asked; other keys are ignored, also when
  // they repeat.
  save(R"({"theme":"dark","last_server":")" + origin + R"("})");
  EXPECT_EQ(ask(), "1.4.0");
  save(R"({"theme":"dark","theme":"light","last_server":")" + origin + R"("})");
  EXPECT_EQ(ask(), "1.4.0");
}

TEST_F(ServerVersionTest, UnreachableServerGivesNone) {
  RefusingPort refused;
  // The saved address is well formed, so the missing version comes from the refused connection and
  // not from reading the file.
  save_server(refused.origin());
  EXPECT_EQ(ask(), std::nullopt);
}

TEST(ServerVersion, UnknownApplicationFolderGivesNone) {
  // With no application folder there is no place to look for connection.json, and so no server to
  // ask.
  auto app = std::make_shared<fw::testing::FakeApp>(std::nullopt, 1);
  EXPECT_EQ(connected_server_version(app), std::nullopt);
}

}  // namespace
}  // namespace okd::updates
