#include "main/connection/connect.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "deferred_window.h"
#include "framework/testing/fake_app.h"

namespace okd::app {
namespace {

using fw::Json;
using fw::testing::FakeApp;
using fw::testing::FakeWindow;
using fw::testing::RecordingResolver;

struct ConnectCase {
  const char* name;
  std::optional<std::string> current_before;
  std::string address;
  std::optional<std::string> window_label;  // nothing: no window at all
  std::optional<std::string> clear_failure;
  std::optional<std::string> navigate_failure;
  std::optional<std::string> failure;  // nothing: answers null
  std::optional<std::string> current_after;
  int clears;
  std::vector<std::string> navigations;
};

const std::string kLocal = "http://127.0.0.1:8000";
const std::string kRemote = "http://100.101.102.103:8000";

class ConnectOrder : public ::testing::TestWithParam<ConnectCase> {};

TEST_P(ConnectOrder, StoresTheOriginThenClearsThenNavigates) {
  const auto& c = GetParam();
  auto app = std::make_shared<FakeApp>(std::nullopt);
  auto current = std::make_shared<Current>();
  current->value = c.current_before;
  app->state().manage(current);
  std::shared_ptr<FakeWindow> window;
  if (c.window_label) {
    window = app->add_window(*c.window_label);
    window->clear_failure = c.clear_failure;
    window->navigate_failure = c.navigate_failure;
  }

  auto r = std::make_shared<RecordingResolver>();
  connect_command({"connect", Json({{"address", c.address}}), nullptr, app, r});
  app->drain();

  ASSERT_EQ(r->answers, 1);
  if (c.failure) {
    EXPECT_EQ(r->error, c.failure);
  } else {
    EXPECT_EQ(r->error, std::nullopt);
    EXPECT_EQ(r->value, Json(nullptr));
  }
  EXPECT_EQ(current->value, c.current_after);
  if (window) {
    EXPECT_EQ(window->clear_count, c.clears);
    EXPECT_EQ(window->navigations, c.navigations);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConnectOrder,
    ::testing::Values(
        ConnectCase{"first_connect",
                    std::nullopt,
                    "127.0.0.1:8000",
                    "main",
                    {},
                    {},
                    {},
                    kLocal,
                    0,
                    {kLocal + "/ui/"}},
        ConnectCase{"first_connect_never_clears",
                    std::nullopt,
                    "100.101.102.103:8000",
                    "main",
                    "must not be asked",
                    {},
                    {},
                    kRemote,
                    0,
                    {kRemote + "/ui/"}},
        ConnectCase{"same_origin_again",
                    kLocal,
                    "http://127.0.0.1:8000/",
                    "main",
                    {},
                    {},
                    {},
                    kLocal,
                    0,
                    {kLocal + "/ui/"}},
        ConnectCase{"default_port_written_out",
                    "http://h",
                    "HTTP://H:80",
                    "main",
                    {},
                    {},
                    {},
                    "http://h",
                    0,
                    {"http://h/ui/"}},
        ConnectCase{"other_origin_clears_first",
                    kLocal,
                    "100.101.102.103:8000",
                    "main",
                    {},
                    {},
                    {},
                    kRemote,
                    1,
                    {kRemote + "/ui/"}},
        ConnectCase{"other_port_same_host",
                    kLocal,
                    "127.0.0.1:8001",
                    "main",
                    {},
                    {},
                    {},
                    "http://127.0.0.1:8001",
                    1,
                    {"http://127.0.0.1:8001/ui/"}},
        ConnectCase{"https_origin",
                    kLocal,
                    "https://100.101.102.103:443",
                    "main",
                    {},
                    {},
                    {},
                    "https://100.101.102.103",
                    1,
                    {"https://100.101.102.103/ui/"}},
        ConnectCase{"ipv6",
                    std::nullopt,
                    "[::1]:8000",
                    "main",
                    {},
                    {},
                    {},
                    "http://[::1]:8000",
                    0,
                    {"http://[::1]:8000/ui/"}},
        ConnectCase{"no_window",
                    kLocal,
                    "100.101.102.103:8000",
                    std::nullopt,
                    {},
                    {},
                    "pencere yok",
                    kLocal,
                    0,
                    {}},
        ConnectCase{"no_window_at_start",
                    std::nullopt,
                    "127.0.0.1:8000",
                    std::nullopt,
                    {},
                    {},
                    "pencere yok",
                    std::nullopt,
                    0,
                    {}},
        ConnectCase{"only_another_window",
                    std::nullopt,
                    "127.0.0.1:8000",
                    "other",
                    {},
                    {},
                    "pencere yok",
                    std::nullopt,
                    0,
                    {}},
        ConnectCase{"refused_address",
                    kLocal,
                    "100.101.102.103:8000?x",
                    "main",
                    {},
                    {},
                    "Yalnızca adres ve port girin (ör. 100.101.102.103:8000).",
                    kLocal,
                    0,
                    {}},
        ConnectCase{
            "empty_address", kLocal, "", "main", {}, {}, "Sunucu adresi girin.", kLocal, 0, {}},
        ConnectCase{"failed_clearing_keeps_new_origin",
                    kLocal,
                    "100.101.102.103:8000",
                    "main",
                    "clearing failed",
                    {},
                    "clearing failed",
                    kRemote,
                    1,
                    {}},
        ConnectCase{"failed_navigation_keeps_new_origin",
                    kLocal,
                    "100.101.102.103:8000",
                    "main",
                    {},
                    "navigation refused",
                    "navigation refused",
                    kRemote,
                    1,
                    {}}),
    [](const auto& info) { return std::string(info.param.name); });

// After a failed clearing Current already names the new server, so the same
// connect again finds nothing to clear and navigates.
TEST(Connect, RepeatAfterFailedClearingNavigatesWithoutClearing) {
  auto app = std::make_shared<FakeApp>(std::nullopt);
  auto current = std::make_shared<Current>();
  current->value = kLocal;
  app->state().manage(current);
  auto window = app->add_window("main");
  window->clear_failure = "clearing failed";

  auto first = std::make_shared<RecordingResolver>();
  connect_command({"connect", Json({{"address", "100.101.102.103:8000"}}), nullptr, app, first});
  EXPECT_EQ(first->error, "clearing failed");

  auto second = std::make_shared<RecordingResolver>();
  connect_command({"connect", Json({{"address", "100.101.102.103:8000"}}), nullptr, app, second});
  EXPECT_EQ(second->value, Json(nullptr));
  EXPECT_EQ(window->clear_count, 1);
  EXPECT_EQ(window->navigations, std::vector<std::string>{kRemote + "/ui/"});
}

// Current holds the new origin before the clearing is asked, and the window
// navigates only once the clearing has reported; the answer comes after that.
TEST(Connect, NavigatesOnlyAfterTheClearingReports) {
  auto app = std::make_shared<testing::DeferredApp>(std::nullopt);
  auto current = std::make_shared<Current>();
  current->value = kLocal;
  app->state().manage(current);

  auto r = std::make_shared<RecordingResolver>();
  connect_command({"connect", Json({{"address", "100.101.102.103:8000"}}), nullptr, app, r});
  ASSERT_TRUE(app->main->pending());
  EXPECT_FALSE(r->answered());
  EXPECT_TRUE(app->main->navigations.empty());
  {
    // The lock is free while the webview works.
    std::unique_lock lock(current->lock, std::try_to_lock);
    ASSERT_TRUE(lock.owns_lock());
    EXPECT_EQ(current->value, kRemote);
  }
  app->main->finish();
  EXPECT_EQ(r->value, Json(nullptr));
  EXPECT_EQ(app->main->navigations, std::vector<std::string>{kRemote + "/ui/"});
}

TEST(Connect, ArgumentErrorsChangeNothing) {
  auto app = std::make_shared<FakeApp>(std::nullopt);
  auto current = std::make_shared<Current>();
  app->state().manage(current);
  auto window = app->add_window("main");
  for (Json args : {Json::object(), Json({{"address", nullptr}}), Json({{"address", 1}})}) {
    auto r = std::make_shared<RecordingResolver>();
    connect_command({"connect", args, nullptr, app, r});
    ASSERT_TRUE(r->error.has_value()) << args;
    EXPECT_NE(r->error->find("`address`"), std::string::npos) << *r->error;
  }
  EXPECT_EQ(current->value, std::nullopt);
  EXPECT_TRUE(window->navigations.empty());
}

TEST(MainWindow, OnlyTheWindowLabelledMain) {
  auto app = std::make_shared<FakeApp>(std::nullopt);
  EXPECT_EQ(main_window(*app), nullptr);
  app->add_window("Main");
  EXPECT_EQ(main_window(*app), nullptr);
  auto main = app->add_window("main");
  EXPECT_EQ(main_window(*app), main);
}

}  // namespace
}  // namespace okd::app
