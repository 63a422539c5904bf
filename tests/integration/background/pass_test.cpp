// One background pass against the loopback HTTPS catalog and package server:
// when it checks, what follows a check, and that it gives way to the busy
// flag. Every state save is recorded in order through the state's save
// observer, so no phase can slip by between two looks at state.json.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/crypto/crypto.h"
#include "updates/background.h"
#include "updates/json_values.h"

namespace okd::update_commands_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const char* kPackagePath = "/OrvaneKeth-Setup-0.4.0.exe";

std::string sha256_hex(const std::string& bytes) {
  crypto::Sha256 digest;
  digest.update(bytes);
  return digest.finish_hex();
}

class BackgroundPass : public UpdateCommands {
 protected:
  BackgroundPass()
      : package_(servers_.ca(), [this](const RecordedRequest& r) {
          return r.target == kPackagePath
                     ? Reply::text(200, package_bytes_, "application/octet-stream")
                     : Reply::text(404, "not found");
        }) {}

  void SetUp() override {
    UpdateCommands::SetUp();
    updates::testing::set_state_save_observer([this](const Json& state) {
      std::function<void(const Json&)> hook;
      {
        std::lock_guard lock(saves_mutex_);
        saves_.push_back(state);
        hook = on_save_;
      }
      if (hook) hook(state);
    });
  }
  void TearDown() override {
    updates::testing::set_state_save_observer({});
    UpdateCommands::TearDown();
  }

  // The phase of every state saved so far, in order ("-" for none).
  std::vector<std::string> phases() {
    std::lock_guard lock(saves_mutex_);
    std::vector<std::string> out;
    for (const auto& s : saves_) out.push_back(updates::string_member(s, "phase").value_or("-"));
    return out;
  }

  // A release of the package that the package server serves.
  Json package_release() const {
    Json r = good_release();
    r["package_url"] = package_.url(kPackagePath);
    r["size"] = package_bytes_.size();
    r["sha256"] = sha256_hex(package_bytes_);
    return r;
  }
  void serve_catalog(const Json& releases) {
    servers_.set_catalog(Reply::json(signed_catalog(payload_bytes(releases))));
  }

  void pass() { updates::run_auto_update_pass(app_, updates::updater_options()); }

  size_t package_requests() const { return package_.request_count(kPackagePath); }
  fs::path installer() const { return updates() / "OrvaneKeth-Setup.exe"; }

  const std::string package_bytes_ = std::string(4096, 'p') + "installer";
  LoopbackServer package_;
  std::mutex saves_mutex_;
  std::vector<Json> saves_;
  std::function<void(const Json&)> on_save_;  // called after each recorded save
};

// ---------------------------------------------------------------------------
// Whether a pass checks.

struct DecisionCase {
  const char* name = "";
  // Members added to the raw text of state.json (numbers exactly as written
  // there); nothing: no state.json at all.
  std::optional<std::string> members;
  bool checks = false;
  friend void PrintTo(const DecisionCase& c, std::ostream* os) { *os << c.name; }
};

std::string at(int64_t offset) {
  return std::to_string(static_cast<int64_t>(kNow) + offset);
}

class Decision : public BackgroundPass, public ::testing::WithParamInterface<DecisionCase> {};

TEST_P(Decision, ChecksOnlyWhenSwitchedOnAndADayHasPassed) {
  const DecisionCase& c = GetParam();
  serve_catalog(Json::array({package_release()}));

  if (!c.members) {
    // A fresh installation: the default state. Its pass would go to the
    // built-in catalog address, which no test may reach, so only the decision
    // on the loaded state is looked at.
    EXPECT_EQ(updates::auto_check_due(updates::load_update_state(app_), kNow), c.checks);
    return;
  }
  std::string text = R"({"phase":"idle","channel":"stable","source":")" + servers_.catalog_url() +
                     "\"" + (c.members->empty() ? "" : "," + *c.members) + "}";
  write_bytes(state_file(), text);
  ASSERT_EQ(updates::auto_check_due(updates::load_update_state(app_), kNow), c.checks);
  const FileStamp before = stamp(state_file());

  pass();

  EXPECT_FALSE(updates::update_busy().read());
  if (c.checks) {
    EXPECT_EQ(servers_.count("/stable.json"), 1u);
    const Json state = read_state();
    EXPECT_EQ(state.at("last_attempt"), kNow);
    EXPECT_EQ(state.at("phase"), "available");
    EXPECT_THAT(phases(), ElementsAre("idle", "checking", "available"));
  } else {
    EXPECT_EQ(servers_.https().request_count(), 0u);
    EXPECT_TRUE(stamp(state_file()) == before) << "state.json was written";
    EXPECT_TRUE(phases().empty());
    EXPECT_FALSE(fs::exists(catalog_file()));
  }
  EXPECT_EQ(package_requests(), 0u) << "auto_download is not on in any of these";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Decision,
    ::testing::Values(
        DecisionCase{.name = "NoStateJson", .members = std::nullopt, .checks = true},
        DecisionCase{.name = "NothingRecorded", .members = "", .checks = true},
        DecisionCase{.name = "AutoCheckFalse", .members = R"("auto_check":false)"},
        DecisionCase{
            .name = "AutoCheckFalseAsString", .members = R"("auto_check":"false")", .checks = true},
        DecisionCase{.name = "AutoCheckZero", .members = R"("auto_check":0)", .checks = true},
        DecisionCase{.name = "AutoCheckNull", .members = R"("auto_check":null)", .checks = true},
        DecisionCase{.name = "ExactlyADayAgo", .members = "\"last_attempt\":" + at(-86400)},
        DecisionCase{.name = "ADayAndASecondAgo",
                     .members = "\"last_attempt\":" + at(-86401),
                     .checks = true},
        DecisionCase{.name = "AMinuteAgo", .members = "\"last_attempt\":" + at(-60)},
        // The clock was set back: no check until it has passed the stamp by
        // more than a day.
        DecisionCase{.name = "InTheFuture", .members = "\"last_attempt\":" + at(1000000)},
        DecisionCase{.name = "NowExactly", .members = "\"last_attempt\":" + at(0)},
        // A minute ago, but not written as an integer: it counts as 0.
        DecisionCase{.name = "WithAFraction",
                     .members = "\"last_attempt\":" + at(-60) + ".0",
                     .checks = true},
        DecisionCase{
            .name = "InExponentForm", .members = R"("last_attempt":1.76722554e9)", .checks = true},
        DecisionCase{.name = "Negative", .members = R"("last_attempt":-60)", .checks = true},
        DecisionCase{
            .name = "AsString", .members = "\"last_attempt\":\"" + at(-60) + "\"", .checks = true},
        DecisionCase{.name = "BeyondSixtyFourBits",
                     .members = R"("last_attempt":18446744073709551616)",
                     .checks = true},
        // Switched off wins over a stamp that would let a check through.
        DecisionCase{.name = "AutoCheckFalseAndLongAgo",
                     .members = R"("auto_check":false,"last_attempt":1)"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What follows a check.

struct FollowCase {
  const char* name = "";
  Json auto_download = true;  // nothing: key absent
  bool offer = true;          // the catalog offers the package release
  std::optional<std::string> windows = "10.0.22631.0";
  std::vector<std::string> phases;  // of every save, after the first ("idle")
  bool downloads = false;
  friend void PrintTo(const FollowCase& c, std::ostream* os) { *os << c.name; }
};

class AfterTheCheck : public BackgroundPass, public ::testing::WithParamInterface<FollowCase> {};

TEST_P(AfterTheCheck, DownloadsOnlyAnOfferedReleaseWhenAllowed) {
  const FollowCase& c = GetParam();
  Json release = package_release();
  if (!c.offer) {
    release["version"] = "0.3.15";
    release["build"] = 3015;
  }
  serve_catalog(Json::array({release}));
  set_windows_version(c.windows);
  Json state = state_with();
  state.erase("auto_download");
  if (!c.auto_download.is_discarded()) state["auto_download"] = c.auto_download;
  write_state(state);

  pass();

  std::vector<std::string> expected{"idle"};
  expected.insert(expected.end(), c.phases.begin(), c.phases.end());
  EXPECT_THAT(phases(), ElementsAreArray(expected));
  EXPECT_FALSE(updates::update_busy().read());
  EXPECT_EQ(servers_.count("/stable.json"), 1u);
  EXPECT_EQ(package_requests(), c.downloads ? 1u : 0u);
  const Json after = read_state();
  EXPECT_EQ(after.at("phase"), c.phases.back());
  if (c.downloads) {
    EXPECT_EQ(read_bytes(installer()), package_bytes_);
    EXPECT_EQ(after.at("message"), "İmzalı katalog/hash doğrulandı; kuruluma hazır");
    EXPECT_EQ(after.at("release"), package_release());
  } else {
    EXPECT_FALSE(fs::exists(installer()));
  }
  EXPECT_FALSE(fs::exists(updates() / "update.part"));
}

const Json kAbsent = Json(Json::value_t::discarded);

INSTANTIATE_TEST_SUITE_P(
    Cases, AfterTheCheck,
    ::testing::Values(
        FollowCase{.name = "AllowedAndOffered",
                   .phases = {"checking", "available", "downloading", "verifying", "ready"},
                   .downloads = true},
        FollowCase{
            .name = "NotAllowed", .auto_download = false, .phases = {"checking", "available"}},
        FollowCase{.name = "AllowedOnlyAsString",
                   .auto_download = "true",
                   .phases = {"checking", "available"}},
        FollowCase{
            .name = "AllowedOnlyAsNumber", .auto_download = 1, .phases = {"checking", "available"}},
        FollowCase{
            .name = "NoPreference", .auto_download = kAbsent, .phases = {"checking", "available"}},
        FollowCase{
            .name = "CurrentNeverDownloads", .offer = false, .phases = {"checking", "current"}},
        FollowCase{.name = "FailedCheckNeverDownloads",
                   .windows = std::nullopt,
                   .phases = {"checking", "error"}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------

TEST_F(BackgroundPass, GivesWayToAnotherOperationWithoutWritingAndChecksNextTime) {
  serve_catalog(Json::array({package_release()}));
  write_state(state_with({{"auto_download", true}, {"last_attempt", kNow - 90000}}));
  const FileStamp before = stamp(state_file());

  ASSERT_TRUE(updates::update_busy().take());
  pass();
  EXPECT_TRUE(updates::update_busy().read()) << "the holder's flag was touched";
  updates::update_busy().release();

  EXPECT_TRUE(stamp(state_file()) == before) << "state.json was written";
  EXPECT_TRUE(phases().empty());
  EXPECT_EQ(servers_.https().request_count(), 0u);
  EXPECT_EQ(package_requests(), 0u);
  EXPECT_EQ(powershell_runs(), 0);

  // `last_attempt` kept its value, so the next pass, a minute later, checks.
  now_ += 61;
  pass();
  EXPECT_EQ(read_state().at("last_attempt"), kNow + 61);
  EXPECT_EQ(read_state().at("phase"), "ready");
}

// The download is decided by the preference as the pass found it; turned on
// while the check runs, it counts only from a later pass, and the next pass
// finds `last_attempt` recent and neither checks nor downloads, although the
// state then shows available with automatic downloads on.
TEST_F(BackgroundPass, DownloadFollowsThePreferenceReadAtTheStartOfThePass) {
  serve_catalog(Json::array({package_release()}));
  write_state(state_with({{"auto_download", false}}));
  bool switched = false;
  on_save_ = [&](const Json& saved) {
    if (switched || saved.value("phase", "") != "checking") return;
    switched = true;
    Json changed = saved;
    changed["auto_download"] = true;
    write_bytes(state_file(), changed.dump());  // as update_preferences would
  };

  pass();
  ASSERT_TRUE(switched);
  EXPECT_THAT(phases(), ElementsAre("idle", "checking", "available"));
  EXPECT_EQ(read_state().at("auto_download"), true);
  EXPECT_EQ(package_requests(), 0u);

  now_ += 61;
  pass();
  EXPECT_THAT(phases(), ElementsAre("idle", "checking", "available"));
  EXPECT_EQ(servers_.count("/stable.json"), 1u);
  EXPECT_EQ(package_requests(), 0u);
}

}  // namespace
}  // namespace okd::update_commands_test
