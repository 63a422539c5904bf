// The harness itself: scripted answers reach the page, calls are recorded,
// conditions are waited for, fake timers move only when told.
#include "support/page/page_harness.h"

#include <gtest/gtest.h>

namespace okd::testing::page {
namespace {

constexpr const char* kPage = R"(<!doctype html><meta charset="utf-8">
<p id="out"></p><script src="page.js"></script>)";

constexpr const char* kScript = R"(
window.__okdTestClock && setTimeout(function () { document.title = "fired"; }, 1500);
__OKD_BRIDGE__.invoke("load_saved").then(function (v) {
  document.querySelector("#out").textContent = v.last_server;
}, function (e) { document.querySelector("#out").textContent = "error: " + e; });
)";

MapAssetStore& store() {
  static MapAssetStore s = MapAssetStore().add("/index.html", kPage).add("/page.js", kScript);
  return s;
}

PageOptions options(bool fake_timers) {
  PageOptions o;
  o.context.assets = &store();
  o.fake_timers = fake_timers;
  return o;
}

TEST(PageHarness, ScriptedAnswerReachesThePageAndTheCallIsRecorded) {
  PageHarness page(options(false));
  page.answer("load_saved", {{"last_server", "http://127.0.0.1:8000"}});
  ASSERT_EQ(page.open("index.html?change=1"), std::nullopt);
  ASSERT_TRUE(page.wait_for("document.querySelector('#out').textContent !== ''"));
  EXPECT_EQ(std::get<Json>(page.eval("document.querySelector('#out').textContent")),
            "http://127.0.0.1:8000");
  auto calls = page.calls_of("load_saved");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].args, Json::object());
  EXPECT_EQ(calls[0].page_url, "okapp://localhost/index.html?change=1");
  EXPECT_EQ(calls[0].window_label, "main");
}

TEST(PageHarness, FailuresUnscriptedCommandsAndDelayedAnswers) {
  PageHarness page(options(false));
  page.fail("load_saved", "Dosya açılamadı");
  page.script("test_server", [](const Json& args) {
    return Answer::value({{"echo", args.at("address")}}, std::chrono::milliseconds(100));
  });
  ASSERT_EQ(page.open(), std::nullopt);
  ASSERT_TRUE(page.wait_for("document.querySelector('#out').textContent !== ''"));
  EXPECT_EQ(std::get<Json>(page.eval("document.querySelector('#out').textContent")),
            "error: Dosya açılamadı");

  auto delayed = page.invoke("test_server", {{"address", "127.0.0.1"}});
  ASSERT_TRUE(is_ok(delayed)) << failure_text(delayed);
  EXPECT_EQ(std::get<Json>(delayed), Json({{"echo", "127.0.0.1"}}));

  auto missing = page.invoke("nothing_here");
  ASSERT_FALSE(is_ok(missing));
  EXPECT_EQ(failure_text(missing), "Command nothing_here not found");
}

TEST(PageHarness, FakeTimersMoveOnlyWithAdvance) {
  PageHarness page(options(true));
  page.answer("load_saved", {{"last_server", nullptr}});
  ASSERT_EQ(page.open(), std::nullopt);
  page.pump(std::chrono::milliseconds(1700));
  EXPECT_NE(std::get<Json>(page.eval("document.title")), "fired");
  auto pending = page.advance(std::chrono::milliseconds(1499));
  ASSERT_TRUE(is_ok(pending)) << failure_text(pending);
  EXPECT_EQ(std::get<Json>(pending), 1);
  EXPECT_NE(std::get<Json>(page.eval("document.title")), "fired");
  page.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(std::get<Json>(page.eval("document.title")), "fired");
}

TEST(PageHarness, ServesTheConnectFolderFromDisk) {
  PageHarness page;
  ASSERT_EQ(page.open("index.html"), std::nullopt);
  EXPECT_EQ(std::get<Json>(page.eval("document.title.startsWith('Orvane Keth')")), true);
  EXPECT_EQ(page.committed_url(), "okapp://localhost/index.html");
}

}  // namespace
}  // namespace okd::testing::page
