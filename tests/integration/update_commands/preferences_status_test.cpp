// update_preferences and update_status through the router: what each stores,
// what each refuses, and that the polled status writes only when it must.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace okd::update_commands_test {
namespace {

const char* const kChanged = "Kaynak/kanal değişti; yeniden kontrol edin";
const Json kOldRelease = Json{{"version", "0.4.0"}, {"build", 4000}};

Json prefs(Json source, Json channel, Json auto_check = true, Json auto_download = false) {
  return Json{{"source", std::move(source)},
              {"channel", std::move(channel)},
              {"autoCheck", std::move(auto_check)},
              {"autoDownload", std::move(auto_download)}};
}

// ---------------------------------------------------------------- preferences

struct PrefCase {
  const char* name;
  Json stored;  // state.json before; null: no file
  Json args;
  std::optional<std::string> error;
  Json expect;  // keys the saved state must hold (when no error)
  friend void PrintTo(const PrefCase& c, std::ostream* os) { *os << c.name; }
};

class Preferences : public UpdateCommands, public ::testing::WithParamInterface<PrefCase> {};

TEST_P(Preferences, StoresOrRefuses) {
  const PrefCase& c = GetParam();
  if (!c.stored.is_null()) write_state(c.stored);
  const FileStamp before = stamp(state_file());

  const Outcome out = invoke("update_preferences", c.args);

  if (c.error) {
    EXPECT_EQ(out.error, c.error);
    EXPECT_TRUE(stamp(state_file()) == before) << "a refused call stored something";
    return;
  }
  ASSERT_TRUE(out.value) << out.error.value_or("");
  const Json saved = read_state();
  EXPECT_EQ(*out.value, saved);
  EXPECT_EQ(saved.at("version"), "0.3.15");
  EXPECT_EQ(saved.at("build"), 3015);
  for (auto& [key, value] : c.expect.items()) {
    if (value.is_string() && value.get<std::string>() == "<absent>")
      EXPECT_FALSE(saved.contains(key)) << key;
    else
      EXPECT_EQ(saved.value(key, Json("<absent>")), value) << key;
  }
}

const Json kStored =
    Json{{"phase", "available"},   {"message", "Yeni sürüm var"},
         {"release", kOldRelease}, {"source", "https://releases.example/stable.json"},
         {"channel", "stable"},    {"auto_check", true},
         {"auto_download", false}, {"last_check", 5}};

// An https source of exactly `bytes` bytes.
std::string long_source(size_t bytes) {
  const std::string head = "https://releases.example/", tail = ".json";
  return head + std::string(bytes - head.size() - tail.size(), 'a') + tail;
}

Json stored_with(Json extra) {
  Json s = kStored;
  for (auto& [k, v] : extra.items()) s[k] = v;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Preferences,
    ::testing::Values(
        // Only the switches change: the offer stays.
        PrefCase{"SameSourceAndChannelKeepOffer", kStored,
                 prefs("https://releases.example/stable.json", "stable", false, true), std::nullopt,
                 Json{{"phase", "available"},
                      {"message", "Yeni sürüm var"},
                      {"release", kOldRelease},
                      {"auto_check", false},
                      {"auto_download", true},
                      {"last_check", 5}}},
        PrefCase{"ChannelChangedResets", kStored,
                 prefs("https://releases.example/stable.json", "test"), std::nullopt,
                 Json{{"phase", "idle"},
                      {"message", kChanged},
                      {"release", nullptr},
                      {"channel", "test"},
                      {"last_check", 5}}},
        PrefCase{"SourceChangedResets", kStored, prefs("https://other.example/s.json", "stable"),
                 std::nullopt,
                 Json{{"phase", "idle"},
                      {"release", nullptr},
                      {"source", "https://other.example/s.json"}}},
        PrefCase{"StoredSourceNotAStringCountsAsChanged",
                 stored_with({{"source", Json::array({"https://releases.example/stable.json"})}}),
                 prefs("https://releases.example/stable.json", "stable"), std::nullopt,
                 Json{{"phase", "idle"},
                      {"release", nullptr},
                      {"source", "https://releases.example/stable.json"}}},
        PrefCase{"MissingChannelCountsAsChanged", Json{{"source", "https://r.example/a.json"}},
                 prefs("https://r.example/a.json", "stable"), std::nullopt,
                 Json{{"phase", "idle"}, {"message", kChanged}}},
        // The defaults of a fresh installation saved unchanged reset nothing.
        PrefCase{"DefaultsSavedAgainResetNothing", nullptr,
                 prefs(updates::DEFAULT_CATALOG_URL, "stable", false, false), std::nullopt,
                 Json{{"phase", "idle"},
                      {"message", "<absent>"},
                      {"release", "<absent>"},
                      {"auto_check", false}}},
        PrefCase{"SourceStoredExactlyAsGiven", kStored,
                 prefs("https://Releases.Example:8443/x/../stable.json ", "stable"), std::nullopt,
                 Json{{"source", "https://Releases.Example:8443/x/../stable.json "}}},
        PrefCase{"EmptySourceAllowed", kStored, prefs("", "stable"), std::nullopt,
                 Json{{"source", ""}, {"phase", "idle"}}},
        // Refusals: the source first, then the channel.
        PrefCase{"HttpSourceBeforeBadChannel", kStored,
                 prefs("http://releases.example/stable.json", "nightly"), "Yayın adresi reddedildi",
                 nullptr},
        PrefCase{"SourceWithQuery", kStored, prefs("https://releases.example/s.json?x=1", "stable"),
                 "Yayın adresi reddedildi", nullptr},
        PrefCase{"SourceWithUser", kStored, prefs("https://u@releases.example/s.json", "stable"),
                 "Yayın adresi reddedildi", nullptr},
        PrefCase{"SourceWithoutScheme", kStored, prefs("releases.example/s.json", "stable"),
                 "HTTPS yayın kaynağı ayarlanmamış", nullptr},
        // Valid, but the state file it would make is larger than the loader
        // reads: the choice would be lost at the next load.
        PrefCase{"SourceTooLongForTheStateFile", kStored, prefs(long_source(1100029), "stable"),
                 "Durum yazılamadı", nullptr},
        PrefCase{"ChannelInCapitals", kStored, prefs("", "Stable"), "Kanal geçersiz", nullptr},
        PrefCase{"ChannelWithSpace", kStored, prefs("", "test "), "Kanal geçersiz", nullptr},
        PrefCase{"ChannelEmpty", nullptr, prefs("", ""), "Kanal geçersiz", nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

struct ArgCase {
  const char* name;
  Json args;
  const char* key;  // the key the error names
  const char* why;
  friend void PrintTo(const ArgCase& c, std::ostream* os) { *os << c.name; }
};

class PreferenceArguments : public UpdateCommands, public ::testing::WithParamInterface<ArgCase> {};

// Keys are read in order and the first bad one is reported, even when later
// keys are bad too.
TEST_P(PreferenceArguments, FirstBadKeyIsReported) {
  const ArgCase& c = GetParam();
  write_state(kStored);
  const FileStamp before = stamp(state_file());
  const Outcome out = invoke("update_preferences", c.args);
  EXPECT_EQ(out.error, fw::arg_error_text("update_preferences", c.key, c.why));
  EXPECT_TRUE(stamp(state_file()) == before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PreferenceArguments,
    ::testing::Values(ArgCase{"NoArguments", Json::object(), "source",
                              "missing required key source"},
                      ArgCase{"SourceNotText", prefs(1, 2, "x", "y"), "source",
                              "invalid type: integer `1`, expected a string"},
                      ArgCase{"ChannelMissingAutoCheckBad",
                              Json{{"source", ""}, {"autoCheck", "yes"}, {"autoDownload", 1}},
                              "channel", "missing required key channel"},
                      ArgCase{"AutoCheckAsText", prefs("", "stable", "true", 0), "autoCheck",
                              "invalid type: string \"true\", expected a boolean"},
                      ArgCase{"AutoDownloadNull", prefs("", "stable", true, nullptr),
                              "autoDownload", "invalid type: null, expected a boolean"},
                      ArgCase{"SnakeCaseKeysAreNotTheArguments",
                              Json{{"source", ""},
                                   {"channel", "stable"},
                                   {"auto_check", true},
                                   {"auto_download", false}},
                              "autoCheck", "missing required key autoCheck"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- status

struct StatusCase {
  const char* name;
  Json stored;
  bool busy;  // another update operation holds the flag
  std::optional<std::string> phase;
  std::optional<std::string> message;
  bool writes;
  friend void PrintTo(const StatusCase& c, std::ostream* os) { *os << c.name; }
};

class Status : public UpdateCommands, public ::testing::WithParamInterface<StatusCase> {};

TEST_P(Status, RecoversConfirmsOrLeavesAlone) {
  const StatusCase& c = GetParam();
  write_state(c.stored);
  write_bytes(updates() / "update.part", "partial");
  write_bytes(updates() / "OrvaneKeth-Setup.exe", "installer");
  const FileStamp before = stamp(state_file());
  if (c.busy) {
    ASSERT_TRUE(updates::update_busy().take());
  }

  const Outcome out = invoke("update_status");
  if (c.busy) updates::update_busy().release();

  ASSERT_TRUE(out.value) << out.error.value_or("");
  const Json& answer = *out.value;
  EXPECT_EQ(answer.at("version"), "0.3.15");
  EXPECT_EQ(answer.at("build"), 3015);
  const Json phase = c.phase ? Json(*c.phase) : c.stored.value("phase", Json());
  EXPECT_EQ(answer.value("phase", Json()), phase);
  if (c.message) {
    EXPECT_EQ(answer.at("message"), *c.message);
  }

  if (c.writes) {
    EXPECT_EQ(read_state(), answer);
  } else {
    EXPECT_TRUE(stamp(state_file()) == before) << "state.json was written";
  }
  const bool recovered = c.writes && c.phase == "error";
  EXPECT_EQ(fs::exists(updates() / "update.part"), !recovered);
  EXPECT_TRUE(fs::exists(updates() / "OrvaneKeth-Setup.exe"));
  EXPECT_FALSE(fs::exists(updates() / "state.tmp"));
}

const char* const kInterrupted = "Önceki işlem yarıda kaldı; yeniden deneyin";
const char* const kConfirmed = "Yeni açılıştaki sürüm doğrulandı";

Json phase_state(const char* phase, Json extra = Json::object()) {
  Json s{{"phase", phase}, {"message", "x"}, {"release", kOldRelease}, {"source", ""}};
  for (auto& [k, v] : extra.items()) s[k] = v;
  return s;
}

Json installing(std::optional<Json> expected) {
  Json s = phase_state("install_requested");
  if (expected) s["expected_build"] = std::move(*expected);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Status,
    ::testing::Values(
        StatusCase{"CheckingLeftOver", phase_state("checking"), false, "error", kInterrupted, true},
        StatusCase{"DownloadingLeftOver", phase_state("downloading"), false, "error", kInterrupted,
                   true},
        StatusCase{"VerifyingLeftOver", phase_state("verifying"), false, "error", kInterrupted,
                   true},
        StatusCase{"DownloadingWhileOneRuns", phase_state("downloading"), true, "downloading", "x",
                   false},
        StatusCase{"CheckingWhileOneRuns", phase_state("checking"), true, "checking", "x", false},
        StatusCase{"PhaseInOtherCapitals", phase_state("Checking"), false, "Checking", "x", false},
        StatusCase{"Idle", phase_state("idle"), false, "idle", "x", false},
        StatusCase{"Ready", phase_state("ready"), false, "ready", "x", false},
        StatusCase{"Error", phase_state("error"), false, "error", "x", false},
        StatusCase{"PhaseNotAString", Json{{"phase", 3}}, false, std::nullopt, std::nullopt, false},
        StatusCase{"NoPhase", Json::object(), false, std::nullopt, std::nullopt, false},
        StatusCase{"InstalledBuildEqual", installing(3015), false, "ok", kConfirmed, true},
        StatusCase{"InstalledBuildLower", installing(3014), false, "ok", kConfirmed, true},
        StatusCase{"InstalledBuildZero", installing(0), false, "ok", kConfirmed, true},
        StatusCase{"ConfirmedWhileBusy", installing(3015), true, "ok", kConfirmed, true},
        StatusCase{"ExpectedBuildHigher", installing(3016), false, "install_requested", "x", false},
        StatusCase{"ExpectedBuildMissing", installing(std::nullopt), false, "install_requested",
                   "x", false},
        StatusCase{"ExpectedBuildNegative", installing(-1), false, "install_requested", "x", false},
        StatusCase{"ExpectedBuildFraction", installing(3015.0), false, "install_requested", "x",
                   false},
        StatusCase{"ExpectedBuildText", installing("3015"), false, "install_requested", "x",
                   false}),
    [](const auto& info) { return std::string(info.param.name); });

// What update_preferences answers as saved is what the next load gives; a
// choice the state file cannot hold is refused and the stored one stays whole.
TEST_F(UpdateCommands, ASavedChoiceIsWhatTheNextStatusAnswers) {
  write_state(kStored);
  const std::string fits = long_source(1000029);
  const Outcome saved = invoke("update_preferences", prefs(fits, "stable"));
  ASSERT_TRUE(saved.value) << saved.error.value_or("");
  const Outcome first = invoke("update_status");
  ASSERT_TRUE(first.value) << first.error.value_or("");
  EXPECT_EQ(first.value->at("source"), fits);
  EXPECT_EQ(first.value->at("last_check"), 5);

  const Outcome refused = invoke("update_preferences", prefs(long_source(1100029), "test"));
  EXPECT_EQ(refused.error, "Durum yazılamadı");
  const Outcome second = invoke("update_status");
  ASSERT_TRUE(second.value) << second.error.value_or("");
  EXPECT_EQ(*second.value, *first.value);
}

TEST_F(UpdateCommands, StatusWithoutStateFileAnswersDefaultsAndWritesNothing) {
  const Outcome out = invoke("update_status");
  ASSERT_TRUE(out.value) << out.error.value_or("");
  EXPECT_EQ(*out.value, (Json{{"phase", "idle"},
                              {"auto_check", true},
                              {"auto_download", false},
                              {"source", updates::DEFAULT_CATALOG_URL},
                              {"channel", "stable"},
                              {"version", "0.3.15"},
                              {"build", 3015}}));
  EXPECT_TRUE(fs::is_directory(updates()));
  EXPECT_FALSE(fs::exists(state_file()));
}

// The panel polls every 1.5 s; polls with nothing to do never write.
TEST_F(UpdateCommands, HundredIdlePollsLeaveStateUntouched) {
  write_state(state_with({{"phase", "available"},
                          {"message", "Yeni sürüm var"},
                          {"release", kOldRelease},
                          {"build", 1},
                          {"version", "9.9.9"}}));
  const FileStamp before = stamp(state_file());
  for (int i = 0; i < 100; ++i) {
    const Outcome out = invoke("update_status");
    ASSERT_TRUE(out.value) << i << ": " << out.error.value_or("");
    ASSERT_EQ(out.value->at("phase"), "available");
    ASSERT_EQ(out.value->at("build"), 3015);
  }
  EXPECT_TRUE(stamp(state_file()) == before);
}

// After a recovery the next poll finds the phase error and writes nothing.
TEST_F(UpdateCommands, RecoveredStateIsNotWrittenAgain) {
  write_state(phase_state("verifying"));
  ASSERT_TRUE(invoke("update_status").value);
  const FileStamp after_first = stamp(state_file());
  ASSERT_TRUE(invoke("update_status").value);
  EXPECT_TRUE(stamp(state_file()) == after_first);
}

}  // namespace
}  // namespace okd::update_commands_test
