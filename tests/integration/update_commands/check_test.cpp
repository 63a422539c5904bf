// update_check through the router against the loopback HTTPS server: the
// outcome of every step, what a failure keeps, and the busy flag.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace okd::update_commands_test {
namespace {

// Runs update_check from the routed command through to what it leaves on disk. Tests seed
// state.json and the loopback server, invoke the command, wait for its answer and then compare
// that answer with the saved files, the request counts and the busy flag. One table-driven body
// covers the outcomes that differ only in input. The single tests cover what the table cannot
// express: blocked files, a check held in flight, a flag taken by another holder and several
// checks in a row.
enum class Catalog { Signed, OtherKey, NotFound };
enum class Server { Answers, Refused };

// Marks an expected field as unchanged. Expected releases are objects or null and expected server
// versions are version strings or null, so the marker cannot equal a real value.
const Json kKept = "<kept>";
const Json kOldRelease = Json{{"version", "0.3.16"}, {"build", 3016}, {"old", true}};
const std::string kOldCatalog = "{\"the\":\"previous catalog\"}";

Json release_with(Json changes) {
  Json r = good_release();
  for (auto& [k, v] : changes.items()) r[k] = v;
  return r;
}

// The defaults together describe a check that offers a release, and each case states only its
// differences. Cases use designated initializers, which must follow declaration order, so moving a
// field here can stop them from compiling.
struct CheckCase {
  const char* name = "";
  Json state = Json::object();  // keys over the prior state
  Json releases = Json::array({good_release()});
  // Compared with the settable clock, which stands at kNow: kNow counts as expired and kNow + 1 as
  // still valid.
  uint64_t expires = kNow + 3600;
  Catalog catalog = Catalog::Signed;
  Server server = Server::Answers;
  std::string meta = R"({"app":"orvane-keth","api_version":1,"backend_version":"1.4.0"})";
  // No value removes the file that the fake powershell.exe prints, so the command fails but still
  // counts as one run.
  std::optional<std::string> windows = "10.0.22631.0";
  // Expected.
  std::optional<std::string> error = std::nullopt;  // none: success
  const char* phase = "available";
  Json release = good_release();  // on disk afterwards; kKept: the prior one
  Json server_version = "1.4.0";  // on disk afterwards; kKept: the prior one
  // Stays 1 when the check reaches the Windows version, whether that passes or not. Cases that
  // fail earlier or find no newer release set it to 0.
  int powershell_runs = 1;
  // Counts requests that reach the loopback server, so it is 0 both when the check stops before
  // asking and when it asks the refusing port instead.
  size_t meta_requests = 1;
  // GoogleTest finds this by argument-dependent lookup and prints the case name; otherwise a
  // failure would dump the bytes of the struct.
  friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }
};

class Check : public UpdateCommands, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(Check, RecordsTheOutcome) {
  const CheckCase& c = GetParam();
  // The seeded times and server version differ from what a successful check writes: 7 and 1
  // against kNow, 0.9.0 against 1.4.0. Both an overwritten key and a kept one therefore show in
  // the comparisons below.
  Json prior = state_with({{"phase", "current"},
                           {"message", "Güncel"},
                           {"release", kOldRelease},
                           {"server_version", "0.9.0"},
                           {"last_check", 7},
                           {"last_attempt", 1},
                           {"auto_download", true}});
  for (auto& [k, v] : c.state.items()) prior[k] = v;
  write_state(prior);
  write_bytes(catalog_file(), kOldCatalog);

  // Trailing white space: catalog.json must hold the bytes as received, not a
  // re-serialised copy.
  const std::string payload = payload_bytes(c.releases, c.expires);
  std::string bytes;
  switch (c.catalog) {
    case Catalog::Signed:
      bytes = signed_catalog(payload) + " \n";
      servers_.set_catalog(Reply::json(bytes));
      break;
    case Catalog::OtherKey:
      // A fresh key pair gives a well-formed signature that does not match the public key set in
      // SetUp, so only the choice of key is wrong.
      bytes =
          *catalog_sign::make_signed_catalog(payload, catalog_sign::make_key_pair()->secret_key);
      servers_.set_catalog(Reply::json(bytes));
      break;
    case Catalog::NotFound:
      servers_.set_catalog(Reply::text(404, "missing"));
      break;
  }
  servers_.set_meta(Reply::json(c.meta));
  std::optional<okd::testing::RefusingPort> refused;
  if (c.server == Server::Refused) {
    refused.emplace();
    // Replaces the origin that SetUp wrote to connection.json. The catalog address lives in
    // state.json, so the catalog still comes from servers_.
    connect_to(refused->origin());
  }
  set_windows_version(c.windows);

  const Outcome out = invoke("update_check");

  EXPECT_FALSE(updates::update_busy().read());
  const Json state = read_state();
  EXPECT_EQ(state.at("last_attempt"), kNow);
  EXPECT_EQ(state.at("auto_download"), true) << "a key the check does not own was lost";
  if (c.error) {
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(state.at("phase"), "error");
    EXPECT_EQ(state.at("message"), *c.error);
    EXPECT_EQ(state.at("last_check"), 7);
    // Holds even for WindowsTooOld, whose catalog is correctly signed: a catalog replaces the
    // stored one only after the release in it has passed the later steps too.
    EXPECT_EQ(read_bytes(catalog_file()), kOldCatalog);
  } else {
    ASSERT_TRUE(out.value) << out.error.value_or("");
    EXPECT_EQ(*out.value, state);
    EXPECT_EQ(state.at("phase"), c.phase);
    EXPECT_EQ(state.at("message"),
              std::string(c.phase) == "available" ? "Yeni sürüm var" : "Güncel");
    EXPECT_EQ(state.at("last_check"), kNow);
    EXPECT_EQ(state.at("version"), "0.3.15");
    EXPECT_EQ(read_bytes(catalog_file()), bytes);
  }
  // Null is not the same as kKept: NotNewer needs the old offer cleared but the key still present,
  // since at throws on a missing key.
  EXPECT_EQ(state.at("release"), c.release == kKept ? kOldRelease : c.release);
  EXPECT_EQ(state.at("server_version"),
            c.server_version == kKept ? Json("0.9.0") : c.server_version);
  EXPECT_FALSE(fs::exists(updates() / "catalog.tmp"));
  EXPECT_EQ(powershell_runs(), c.powershell_runs);
  EXPECT_EQ(servers_.count("/api/v1/meta"), c.meta_requests);
  // Exactly one catalog request, with the cache bypassed.
  const auto requests = servers_.https().requests();
  // Derives from the error text whether a catalog request is expected. Only the missing-source
  // message contains HTTPS: for EmptySource find returns 0, so no request may arrive; for
  // CatalogNotFound it returns npos, so one must. A new error text containing HTTPS would upset
  // this rule.
  const bool fetched = !c.error || c.error->find("HTTPS") == std::string::npos;
  ASSERT_EQ(servers_.count("/stable.json"), fetched ? 1u : 0u);
  for (const auto& r : requests) {
    if (r.target == "/stable.json") {
      EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    }
  }
}

// The counts reflect the order of steps: failures on source, download, signature, expiry, channel
// or build expect no powershell run and no metadata request, while failures on Windows or the
// server range expect one of each. The running program is 0.3.15, build 3015. So 0.3.15 with 3016
// is offered, 0.3.1 is not newer, and 0.3.16 with 3015 is an error because the version rises and
// the build does not. Names become part of the test names and must be unique, without spaces or
// punctuation.
INSTANTIATE_TEST_SUITE_P(
    Cases, Check,
    ::testing::Values(
        CheckCase{.name = "Offered"},
        // A release that is not newer: neither the Windows version nor the
        // server range is looked at, but the server is still asked.
        CheckCase{.name = "NotNewer",
                  .releases = Json::array({release_with(
                      {{"version", "0.3.15"}, {"build", 3015}, {"backend_min", "9.0.0"}})}),
                  .windows = std::nullopt,
                  .phase = "current",
                  .release = nullptr,
                  .powershell_runs = 0},
        CheckCase{.name = "SameVersionHigherBuild",
                  .releases = Json::array({release_with({{"version", "0.3.15"}, {"build", 3016}})}),
                  .release = release_with({{"version", "0.3.15"}, {"build", 3016}})},
        CheckCase{.name = "StartedWhileReady",
                  .state = {{"phase", "ready"}, {"message", "kuruluma hazır"}}},
        CheckCase{.name = "StartedWhileInstallRequested",
                  .state = {{"phase", "install_requested"}},
                  .releases = Json::array({release_with({{"version", "0.3.1"}})}),
                  .phase = "current",
                  .release = nullptr,
                  .powershell_runs = 0},
        CheckCase{
            .name = "TestChannel",
            .state = {{"channel", "test"}},
            .releases = Json::array({good_release(), release_with({{"channel", "test"},
                                                                   {"version", "0.5.0"},
                                                                   {"build", 5000}})}),
            .release = release_with({{"channel", "test"}, {"version", "0.5.0"}, {"build", 5000}})},
        CheckCase{.name = "ChannelNotAStringMeansStable", .state = {{"channel", 1}}},
        // An unreachable server blocks nothing: no server version, no range check.
        CheckCase{.name = "ServerUnreachable",
                  .releases = Json::array({release_with({{"backend_min", "9.0.0"}})}),
                  .server = Server::Refused,
                  .release = release_with({{"backend_min", "9.0.0"}}),
                  .server_version = nullptr,
                  .meta_requests = 0},
        CheckCase{.name = "ServerOfAnotherProduct",
                  .releases = Json::array({release_with({{"backend_min", "9.0.0"}})}),
                  .meta = R"({"app":"other","api_version":1,"backend_version":"1.4.0"})",
                  .release = release_with({{"backend_min", "9.0.0"}}),
                  .server_version = nullptr},
        CheckCase{.name = "ServerOutsideRange",
                  .meta = R"({"app":"orvane-keth","api_version":1,"backend_version":"2.0.1"})",
                  .error = "Bağlı sunucu sürümü bu yayınla uyumsuz",
                  .release = kKept,
                  .server_version = kKept},
        CheckCase{.name = "WindowsTooOld",
                  .releases = Json::array({release_with({{"min_os", "10.0.99999"}})}),
                  .error = "İşletim sistemi uyumsuz",
                  .release = kKept,
                  .server_version = kKept},
        CheckCase{.name = "WindowsUnreadable",
                  .windows = std::nullopt,
                  .error = "İşletim sistemi sürümü okunamadı",
                  .release = kKept,
                  .server_version = kKept},
        CheckCase{.name = "EmptySource",
                  .state = {{"source", ""}},
                  .error = "HTTPS yayın kaynağı ayarlanmamış",
                  .release = kKept,
                  .server_version = kKept,
                  .powershell_runs = 0,
                  .meta_requests = 0},
        CheckCase{.name = "SourceNotAString",
                  .state = {{"source", nullptr}},
                  .error = "HTTPS yayın kaynağı ayarlanmamış",
                  .release = kKept,
                  .server_version = kKept,
                  .powershell_runs = 0,
                  .meta_requests = 0},
        CheckCase{.name = "CatalogNotFound",
                  .catalog = Catalog::NotFound,
                  .error = "Katalog doğrudan200 dönmedi",
                  .release = kKept,
                  .server_version = kKept,
                  .powershell_runs = 0,
                  .meta_requests = 0},
        CheckCase{.name = "SignedWithAnotherKey",
                  .catalog = Catalog::OtherKey,
                  .error = "Katalog imzası geçersiz",
                  .release = kKept,
                  .server_version = kKept,
                  .powershell_runs = 0,
                  .meta_requests = 0},
        CheckCase{.name = "ExpiresThisSecond",
                  .expires = kNow,
                  .error = "Katalog süresi dolmuş/sürümü uyumsuz",
                  .release = kKept,
                  .server_version = kKept,
                  .powershell_runs = 0,
                  .meta_requests = 0},
        CheckCase{.name = "ExpiresNextSecond", .expires = kNow + 1},
        CheckCase{.name = "NoReleaseForChannel",
                  .state = {{"channel", "test"}},
                  .error = "Bu platform için yayın yok",
                  .release = kKept,
                  .server_version = kKept,
                  .powershell_runs = 0,
                  .meta_requests = 0},
        CheckCase{.name = "BuildDowngrade",
                  .releases = Json::array({release_with({{"version", "0.3.16"}, {"build", 3015}})}),
                  .error = "Build düşürme reddedildi",
                  .release = kKept,
                  .server_version = kKept,
                  .powershell_runs = 0,
                  .meta_requests = 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A state that cannot be saved stops the check before any request; the error
// cannot be saved either, and the flag is free again.
TEST_F(UpdateCommands, CheckWhoseFirstSaveFailsSendsNothing) {
  // A good catalog is ready, so the zero requests below come from the failed save and not from
  // having nothing to fetch.
  servers_.set_catalog(Reply::json(signed_catalog(payload_bytes(Json::array({good_release()})))));
  write_state(state_with({{"phase", "current"}}));
  fs::create_directories(updates() / "state.tmp");  // the temporary file cannot be written
  const FileStamp before = stamp(state_file());

  const Outcome out = invoke("update_check");

  EXPECT_EQ(out.error, "Durum yazılamadı");
  EXPECT_TRUE(stamp(state_file()) == before);
  EXPECT_EQ(servers_.https().request_count(), 0u);
  EXPECT_FALSE(updates::update_busy().read());
}

// The catalog goes in through a temporary file: when that cannot be written,
// the previous catalog.json survives whole for the download to verify.
TEST_F(UpdateCommands, CatalogThatCannotBeStoredKeepsThePreviousOne) {
  servers_.set_catalog(Reply::json(signed_catalog(payload_bytes(Json::array({good_release()})))));
  write_state(state_with({{"release", kOldRelease}}));
  write_bytes(catalog_file(), kOldCatalog);
  // A folder under the temporary name makes opening it for writing fail. state.tmp stays free, so
  // here the error itself can be saved.
  fs::create_directories(updates() / "catalog.tmp");

  const Outcome out = invoke("update_check");

  EXPECT_EQ(out.error, "Katalog saklanamadı");
  EXPECT_EQ(read_bytes(catalog_file()), kOldCatalog);
  const Json state = read_state();
  EXPECT_EQ(state.at("phase"), "error");
  EXPECT_EQ(state.at("message"), "Katalog saklanamadı");
  // The stored offer has to match the stored catalog, which a download verifies: as the old
  // catalog stays, the old release must stay too.
  EXPECT_EQ(state.at("release"), kOldRelease);
  EXPECT_FALSE(updates::update_busy().read());
}

// A catalog that was written but could not take the place of catalog.json
// leaves no temporary copy behind.
TEST_F(UpdateCommands, CatalogThatCannotReplaceTheStoredOneLeavesNoCopy) {
  servers_.set_catalog(Reply::json(signed_catalog(payload_bytes(Json::array({good_release()})))));
  write_state(state_with({{"release", kOldRelease}}));
  // catalog.tmp is free, so the write succeeds and the failure moves to the rename. The child
  // keeps the folder non-empty, so a plain remove could not clear it either.
  fs::create_directories(catalog_file() / "in-the-way");  // a folder cannot be renamed over

  const Outcome out = invoke("update_check");

  EXPECT_EQ(out.error, "Katalog saklanamadı");
  EXPECT_TRUE(fs::is_directory(catalog_file()));
  EXPECT_FALSE(fs::exists(updates() / "catalog.tmp"));
  EXPECT_EQ(read_state().at("message"), "Katalog saklanamadı");
  EXPECT_FALSE(updates::update_busy().read());
}

// While a check waits for the catalog: a second check is refused without a
// write, a status poll leaves the running phase alone, and a preference saved
// meanwhile survives the check's later writes.
TEST_F(UpdateCommands, SecondCheckWhileOneRunsIsRefused) {
  const std::string bytes = signed_catalog(payload_bytes(Json::array({good_release()})));
  servers_.set_catalog(Reply::json(bytes));
  // The gate has to close before the start, or the check could finish before the test looks at it.
  servers_.hold_catalog();
  write_state(state_with({{"phase", "current"}, {"last_attempt", 1}}));

  // The check goes through start because invoke would wait for an answer that cannot come while
  // the gate is closed.
  auto first = std::make_shared<fw::testing::RecordingResolver>();
  start("update_check", Json::object(), first);
  // The request is seen although its reply is held. The checking phase is saved before any
  // request, so state.json can now be read and stamped without a race.
  ASSERT_TRUE(servers_.https().wait_for_requests(1, std::chrono::seconds(20)));
  ASSERT_EQ(read_state().at("phase"), "checking");
  const FileStamp running = stamp(state_file());

  now_ = kNow + 50;  // a write by the second check would show this time
  const Outcome second = invoke("update_check");
  EXPECT_EQ(second.error, "Güncelleme işlemi sürüyor");
  EXPECT_TRUE(stamp(state_file()) == running);

  const Outcome status = invoke("update_status");
  ASSERT_TRUE(status.value) << status.error.value_or("");
  EXPECT_EQ(status.value->at("phase"), "checking");
  EXPECT_TRUE(stamp(state_file()) == running);

  // Both flags are the opposite of what state_with seeded, so a check that wrote back an earlier
  // copy of the state would be caught below.
  const Outcome prefs = invoke("update_preferences", Json{{"source", servers_.catalog_url()},
                                                          {"channel", "stable"},
                                                          {"autoCheck", false},
                                                          {"autoDownload", true}});
  ASSERT_TRUE(prefs.value) << prefs.error.value_or("");
  EXPECT_EQ(prefs.value->at("phase"), "checking");

  EXPECT_FALSE(first->answered());
  servers_.open_gate();
  ASSERT_TRUE(first->wait());
  ASSERT_TRUE(first->value) << first->error.value_or("");
  const Json state = read_state();
  EXPECT_EQ(*first->value, state);
  EXPECT_EQ(state.at("phase"), "available");
  EXPECT_EQ(state.at("last_attempt"), kNow);  // the first check's start, not the second's
  EXPECT_EQ(state.at("auto_check"), false);
  EXPECT_EQ(state.at("auto_download"), true);
  EXPECT_EQ(servers_.count("/stable.json"), 1u);
  EXPECT_EQ(read_bytes(catalog_file()), bytes);
  EXPECT_FALSE(updates::update_busy().read());
}

// Another update operation (a download, the installer start) holds the flag.
TEST_F(UpdateCommands, CheckWhileAnotherOperationHoldsTheFlag) {
  write_state(state_with({{"phase", "downloading"}}));
  const FileStamp before = stamp(state_file());
  // The test plays the other operation and must really get the flag, or the refusal below would
  // prove nothing.
  ASSERT_TRUE(updates::update_busy().take());
  const Outcome out = invoke("update_check");
  EXPECT_TRUE(updates::update_busy().read()) << "the refusal released another's flag";
  // TearDown does not free the flag, so it is released here; left taken, it would make later
  // checks in this process be refused.
  updates::update_busy().release();
  EXPECT_EQ(out.error, "Güncelleme işlemi sürüyor");
  EXPECT_TRUE(stamp(state_file()) == before);
  EXPECT_EQ(servers_.https().request_count(), 0u);
}

// A failed check after a successful one keeps the offer, so the panel keeps
// its download button; the next success replaces the error.
TEST_F(UpdateCommands, FailedCheckKeepsTheLastOffer) {
  write_state(state_with());
  const std::string bytes = signed_catalog(payload_bytes(Json::array({good_release()})));
  servers_.set_catalog(Reply::json(bytes));
  ASSERT_TRUE(invoke("update_check").value);

  // Moving the clock separates the two times: the failure must set last_attempt to kNow + 100 and
  // leave last_check at kNow.
  now_ = kNow + 100;
  servers_.set_catalog(Reply::text(500, "down"));
  EXPECT_EQ(invoke("update_check").error, "Katalog doğrudan200 dönmedi");
  Json state = read_state();
  EXPECT_EQ(state.at("phase"), "error");
  EXPECT_EQ(state.at("release"), good_release());
  EXPECT_EQ(state.at("last_check"), kNow);
  EXPECT_EQ(state.at("last_attempt"), kNow + 100);
  EXPECT_EQ(read_bytes(catalog_file()), bytes);

  servers_.set_catalog(Reply::json(bytes));
  ASSERT_TRUE(invoke("update_check").value);
  state = read_state();
  EXPECT_EQ(state.at("phase"), "available");
  // The clock has not moved since the failure, so last_check catches up with last_attempt at kNow
  // + 100.
  EXPECT_EQ(state.at("last_check"), kNow + 100);
}

}  // namespace
}  // namespace okd::update_commands_test
