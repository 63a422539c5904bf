// The harness itself: scripted answers reach the page, held ones when
// released, calls are recorded, conditions and a quiet page are waited for,
// fake timers move only when told.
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

TEST(PageHarness, FailuresAndUnscriptedCommands) {
  PageHarness page(options(false));
  page.fail("load_saved", "Dosya açılamadı");
  page.script("test_server", [](const Json& args) {
    return Answer::value({{"echo", args.at("address")}});
  });
  ASSERT_EQ(page.open(), std::nullopt);
  ASSERT_TRUE(page.wait_for("document.querySelector('#out').textContent !== ''"));
  EXPECT_EQ(std::get<Json>(page.eval("document.querySelector('#out').textContent")),
            "error: Dosya açılamadı");

  auto echoed = page.invoke("test_server", {{"address", "127.0.0.1"}});
  ASSERT_TRUE(is_ok(echoed)) << failure_text(echoed);
  EXPECT_EQ(std::get<Json>(echoed), Json({{"echo", "127.0.0.1"}}));

  auto missing = page.invoke("nothing_here");
  ASSERT_FALSE(is_ok(missing));
  EXPECT_EQ(failure_text(missing), "Command nothing_here not found");
}

// A held answer reaches the page only when the test releases it, oldest
// call first, however long the page is looked at meanwhile.
TEST(PageHarness, HeldAnswersWaitForTheirRelease) {
  PageHarness page(options(false));
  page.answer("load_saved", {{"last_server", nullptr}});
  page.script("test_server", [](const Json& args) {
    return args.at("address") == "bad" ? Answer::error("Sunucuya bağlanılamadı").held()
                                       : Answer::value(args.at("address")).held();
  });
  ASSERT_EQ(page.open(), std::nullopt);
  EXPECT_FALSE(page.release("test_server"));
  ASSERT_TRUE(is_ok(page.eval(
      "(window.__got = [], ['first', 'bad'].forEach(a => __OKD_BRIDGE__.invoke('test_server', "
      "{ address: a }).then(v => __got.push(v), e => __got.push('error: ' + e))), 0)")));
  ASSERT_TRUE(page.wait_for_call("test_server", 2));
  EXPECT_EQ(page.held("test_server"), 2u);
  ASSERT_TRUE(page.settle());
  EXPECT_EQ(std::get<Json>(page.eval("__got")), Json::array());

  ASSERT_TRUE(page.release("test_server"));
  ASSERT_TRUE(page.wait_for("__got.length === 1"));
  ASSERT_TRUE(page.settle());
  EXPECT_EQ(std::get<Json>(page.eval("__got")), Json({"first"}));
  EXPECT_EQ(page.held("test_server"), 1u);

  ASSERT_TRUE(page.release("test_server"));
  ASSERT_TRUE(page.wait_for("__got.length === 2"));
  EXPECT_EQ(std::get<Json>(page.eval("__got")), Json({"first", "error: Sunucuya bağlanılamadı"}));
  EXPECT_FALSE(page.release("test_server"));
}

// settle() comes back only after a chain of commands, each sent in reply to
// the one before, has run to its end.
TEST(PageHarness, SettleWaitsForCommandsSentInReply) {
  PageHarness page(options(false));
  page.answer("load_saved", {{"last_server", nullptr}});
  for (const char* name : {"one", "two", "three"}) page.answer(name, name);
  ASSERT_EQ(page.open(), std::nullopt);
  ASSERT_TRUE(
      is_ok(page.eval("(__OKD_BRIDGE__.invoke('one').then(() => __OKD_BRIDGE__.invoke('two'))"
                      ".then(() => __OKD_BRIDGE__.invoke('three'))"
                      ".then(v => { document.title = v; }), 0)")));
  ASSERT_TRUE(page.settle());
  EXPECT_EQ(page.calls_of("three").size(), 1u);
  EXPECT_EQ(std::get<Json>(page.eval("document.title")), "three");
}

TEST(PageHarness, FakeTimersMoveOnlyWithAdvance) {
  PageHarness page(options(true));
  page.answer("load_saved", {{"last_server", nullptr}});
  ASSERT_EQ(page.open(), std::nullopt);
  ASSERT_TRUE(page.settle());
  // The page's 1,500 ms timer is on the fake clock: still pending after
  // 1,499 ms of it, fired by the last one.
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
