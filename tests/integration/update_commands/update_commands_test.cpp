// The page check that guards every update command: only the program's own
// local pages pass, and a refused call reads and writes nothing.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace okd::update_commands_test {
namespace {

struct PageCase {
  const char* name;
  std::optional<std::string> committed;
  std::optional<std::string> error;  // none: accepted
  friend void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }
};

class PageCheck : public UpdateCommands, public ::testing::WithParamInterface<PageCase> {};

// update_status is the cheapest command that runs the check; which commands
// run it at all is the table after this one.
TEST_P(PageCheck, JudgesTheCommittedAddress) {
  const PageCase& c = GetParam();
  window_->set_committed_url(c.committed);
  const Outcome out = invoke("update_status");
  if (c.error) {
    EXPECT_EQ(out.error, c.error);
    EXPECT_FALSE(out.value);
  } else {
    ASSERT_TRUE(out.value) << out.error.value_or("");
    EXPECT_EQ(out.value->at("build"), 3015);
  }
}

const char* const kRemote = "Uzak panel native güncelleme komutunu çalıştıramaz";
const char* const kUnknown = "Pencere doğrulanamadı";

INSTANTIATE_TEST_SUITE_P(
    Addresses, PageCheck,
    ::testing::Values(
        PageCase{"LocalScheme", "okapp://localhost/index.html", std::nullopt},
        PageCase{"LocalSchemeOtherPathQueryFragment", "okapp://localhost:9/a/b?c=d#e",
                 std::nullopt},
        PageCase{"AssetHost", "http://okapp.localhost/index.html", std::nullopt},
        PageCase{"AssetHostOtherPortAndPath", "http://okapp.localhost:8080/x/y?z#w", std::nullopt},
        PageCase{"ServerInterface", "http://127.0.0.1:8000/ui/", kRemote},
        PageCase{"RemoteServer", "https://100.101.102.103:8000/ui/", kRemote},
        PageCase{"AssetHostOverHttps", "https://okapp.localhost/index.html", kRemote},
        PageCase{"LocalSchemeOtherHost", "okapp://localhost.evil.example/index.html", kRemote},
        PageCase{"LocalSchemeHostInCapitals", "okapp://LOCALHOST/index.html", kRemote},
        PageCase{"LocalSchemeWithoutHost", "okapp:index.html", kRemote},
        PageCase{"HttpLocalhost", "http://localhost/index.html", kRemote},
        PageCase{"AssetHostLookalike", "http://okapp.localhost.evil.example/", kRemote},
        PageCase{"AboutBlank", "about:blank", kRemote},
        PageCase{"NothingCommitted", std::nullopt, kUnknown},
        PageCase{"NotAnAddress", "index.html", kUnknown}, PageCase{"Empty", "", kUnknown}),
    [](const auto& info) { return std::string(info.param.name); });

struct CommandCase {
  const char* name;
  Json args;
  friend void PrintTo(const CommandCase& c, std::ostream* os) { *os << c.name; }
};

class RemotePage : public UpdateCommands, public ::testing::WithParamInterface<CommandCase> {};

// A state that update_status would repair and a catalog that update_check
// would fetch: a refused call must do neither.
TEST_P(RemotePage, RefusesAndTouchesNothing) {
  const CommandCase& c = GetParam();
  servers_.set_catalog(Reply::json(signed_catalog(payload_bytes(Json::array({good_release()})))));
  write_state(state_with({{"phase", "checking"}, {"message", "Kontrol ediliyor"}}));
  write_bytes(updates() / "update.part", "partial");
  const FileStamp before = stamp(state_file());

  for (const char* address : {"http://127.0.0.1:8000/ui/", "https://example.com/"}) {
    window_->set_committed_url(std::string(address));
    const Outcome out = invoke(c.name, c.args);
    EXPECT_EQ(out.error, kRemote) << address;
  }
  window_->set_committed_url(std::nullopt);
  EXPECT_EQ(invoke(c.name, c.args).error, kUnknown);

  EXPECT_TRUE(stamp(state_file()) == before);
  EXPECT_TRUE(fs::exists(updates() / "update.part"));
  EXPECT_FALSE(fs::exists(catalog_file()));
  EXPECT_EQ(servers_.https().request_count(), 0u);
  EXPECT_FALSE(updates::update_busy().read());
}

INSTANTIATE_TEST_SUITE_P(EveryCommand, RemotePage,
                         ::testing::Values(CommandCase{"update_check", Json::object()},
                                           CommandCase{"update_download", Json::object()},
                                           CommandCase{"update_install", Json::object()},
                                           CommandCase{"update_status", Json::object()},
                                           CommandCase{"update_preferences",
                                                       Json{{"source", ""},
                                                            {"channel", "test"},
                                                            {"autoCheck", false},
                                                            {"autoDownload", true}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The router hands the update commands only a calling window; without one the
// framework's text comes back and nothing runs.
TEST_F(UpdateCommands, CommandWithoutWindowIsRefused) {
  for (const char* name : {"update_check", "update_status"}) {
    auto resolver = std::make_shared<fw::testing::RecordingResolver>();
    fw::InvokeMessage m{name, Json::object(), nullptr, app_, resolver};
    ASSERT_TRUE(okd::app::invoke_handler(std::move(m)));
    ASSERT_TRUE(resolver->wait());
    EXPECT_EQ(resolver->error, "current webview is not a WebviewWindow") << name;
  }
  EXPECT_FALSE(fs::exists(state_file()));
}

}  // namespace
}  // namespace okd::update_commands_test
