// The connection page in the real engine, with scripted command answers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/page/page_harness.h"

namespace okd::testing::page {
namespace {

const std::string kRemote = "http://100.101.102.103:8000";
const std::string kAdminText = "Yönetici penceresi açıldı — işlemi orada onaylayıp sonucu okuyun.";

Json meta_ok(const std::string& origin, Json version = "1.4.2") {
  std::string v = version.is_string() ? version.get<std::string>() : "?";
  return {{"ok", true},
          {"origin", origin},
          {"message", "Orvane Keth sunucusu bulundu (sürüm " + v + ")."},
          {"backend_version", version},
          {"api_version", 1}};
}

// The program's test_server as far as the page can tell: the typed address
// becomes an origin; an empty one is refused.
Answer test_like_program(const Json& args) {
  std::string a = args.value("address", "");
  if (a.empty()) return Answer::error("Sunucu adresi girin.");
  std::string origin = a.find("://") == std::string::npos ? "http://" + a : a;
  return Answer::value(meta_ok(origin));
}

class ConnectionPage : public ::testing::Test {
 protected:
  explicit ConnectionPage(PageOptions options = {}) : page_(std::move(options)) {}

  // Scripts everything a full test-save-connect run needs.
  void script_happy_path(Json last_server, bool helper = false) {
    page_.answer("load_saved", {{"last_server", last_server}});
    page_.answer("helper_available", helper);
    page_.script("test_server", test_like_program);
    page_.script("save_server", [](const Json& args) { return Answer::value(args["address"]); });
    page_.answer("connect", nullptr);
  }

  void open(const std::string& address = "index.html") {
    ASSERT_EQ(page_.open(address), std::nullopt);
    ASSERT_TRUE(page_.wait_for_call("load_saved"));
    ASSERT_TRUE(page_.wait_for_call("helper_available"));
  }

  Json js(const std::string& expression) {
    auto r = page_.eval(expression);
    EXPECT_TRUE(is_ok(r)) << expression << ": " << (is_ok(r) ? "" : failure_text(r));
    return is_ok(r) ? std::get<Json>(r) : Json();
  }
  std::string text(const std::string& id) {
    return js("document.getElementById('" + id + "').textContent");
  }
  std::string result_class() { return js("document.getElementById('result').className"); }
  bool hidden(const std::string& id) { return js("document.getElementById('" + id + "').hidden"); }
  bool remote_checked() { return js("document.querySelector('input[value=remote]').checked"); }
  std::string address_value() { return js("document.getElementById('address').value"); }
  bool buttons_enabled() {
    return js(
        "!document.getElementById('test').disabled && "
        "!document.getElementById('connect').disabled");
  }
  void click(const std::string& id) { js("document.getElementById('" + id + "').click(), 0"); }
  void choose_remote() { js("document.querySelector('input[value=remote]').click(), 0"); }
  void choose_local() { js("document.querySelector('input[value=local]').click(), 0"); }
  void type_address(const std::string& value) {
    js("document.getElementById('address').value = " + Json(value).dump() + ", 0");
  }
  std::vector<std::string> command_names() {
    std::vector<std::string> out;
    for (const auto& c : page_.calls()) out.push_back(c.name);
    return out;
  }
  // Waits until the page is quiet, so that a command it should not send
  // would have been sent.
  void settle() { ASSERT_TRUE(page_.settle()); }

  PageHarness page_;
};

TEST_F(ConnectionPage, NothingSavedStaysLocalAndConnectsNothing) {
  script_happy_path(nullptr);
  open();
  settle();
  EXPECT_FALSE(remote_checked());
  EXPECT_TRUE(hidden("remote-fields"));
  EXPECT_TRUE(hidden("helper"));
  EXPECT_EQ(text("server-version"), "Sunucu sürümü: bağlantı bekleniyor");
  EXPECT_EQ(text("result"), "");
  EXPECT_TRUE(page_.calls_of("test_server").empty());
  EXPECT_TRUE(page_.calls_of("tailscale_info").empty());
  // The two start-up commands go out in this order, with no arguments.
  auto calls = page_.calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[0].name, "load_saved");
  EXPECT_EQ(calls[1].name, "helper_available");
  EXPECT_EQ(calls[0].args, Json::object());
}

TEST_F(ConnectionPage, EmptySavedTextIsNothingSaved) {
  script_happy_path("");
  open();
  settle();
  EXPECT_FALSE(remote_checked());
  EXPECT_TRUE(page_.calls_of("test_server").empty());
}

// What a saved server does to the form, and whether the page then connects.
struct SavedCase {
  const char* name;
  std::string last_server;
  std::string query;
  bool remote;        // remote mode chosen and the fields shown
  std::string field;  // the address field afterwards
  std::string sent;   // the address the commands carry; empty: nothing sent
};

class SavedServer : public ConnectionPage, public ::testing::WithParamInterface<SavedCase> {};

TEST_P(SavedServer, FillsTheFormAndConnectsUnlessChanging) {
  const auto& c = GetParam();
  script_happy_path(c.last_server);
  open("index.html" + c.query);
  if (!c.sent.empty()) {
    ASSERT_TRUE(page_.wait_for_call("connect"));
  } else {
    settle();
  }
  EXPECT_EQ(remote_checked(), c.remote);
  EXPECT_EQ(hidden("remote-fields"), !c.remote);
  EXPECT_EQ(address_value(), c.field);
  if (c.sent.empty()) {
    EXPECT_TRUE(page_.calls_of("test_server").empty());
    EXPECT_EQ(text("result"), "");
    return;
  }
  std::vector<std::string> sequence;
  for (const auto& call : page_.calls()) {
    // The start-up commands, and the update panel's on the same page.
    if (call.name == "load_saved" || call.name == "helper_available" ||
        call.name.rfind("update_", 0) == 0)
      continue;
    sequence.push_back(call.name);
    EXPECT_EQ(call.args, Json({{"address", c.sent}})) << call.name;
  }
  EXPECT_EQ(sequence, (std::vector<std::string>{"test_server", "save_server", "connect"}));
  ASSERT_TRUE(page_.wait_for("!document.getElementById('connect').disabled"));
  EXPECT_EQ(text("result"), "Bağlanılıyor…");
  EXPECT_EQ(result_class(), "ok");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SavedServer,
    ::testing::Values(
        SavedCase{"remote", kRemote, "", true, kRemote, kRemote},
        SavedCase{"remote_change", kRemote, "?change=1", true, kRemote, ""},
        SavedCase{"remote_change_without_value", kRemote, "?change", true, kRemote, ""},
        SavedCase{"remote_change_empty_value", kRemote, "?x=1&change=", true, kRemote, ""},
        SavedCase{"remote_https", "https://h.example", "", true, "https://h.example",
                  "https://h.example"},
        SavedCase{"local", "http://127.0.0.1:8000", "", false, "", "127.0.0.1:8000"},
        SavedCase{"local_https", "https://127.0.0.1:8000", "", false, "", "127.0.0.1:8000"},
        SavedCase{"local_change", "http://127.0.0.1:8000", "?change=1", false, "", ""},
        SavedCase{"scheme_in_capitals_is_remote", "HTTP://127.0.0.1:8000", "?change=1", true,
                  "HTTP://127.0.0.1:8000", ""},
        SavedCase{"local_with_path_is_remote", "http://127.0.0.1:8000/", "?change=1", true,
                  "http://127.0.0.1:8000/", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionPage, WrongInterfaceVersionShowsTheMismatchAndSavesNothing) {
  script_happy_path(nullptr);
  const std::string mismatch =
      "Sürüm uyumsuz: sunucu API 2, bu uygulama API 1 bekliyor. Sunucuyu veya masaüstü "
      "uygulamasını güncelleyin.";
  page_.answer("test_server", {{"ok", false},
                               {"origin", kRemote},
                               {"message", mismatch},
                               {"backend_version", "2.0.0"},
                               {"api_version", 2}});
  open();
  click("connect");
  ASSERT_TRUE(page_.wait_for("!document.getElementById('connect').disabled"));
  settle();
  EXPECT_EQ(text("result"), mismatch);
  EXPECT_EQ(result_class(), "err");
  EXPECT_EQ(text("server-version"), "Bağlı sunucu: " + kRemote + " · v2.0.0");
  EXPECT_TRUE(page_.calls_of("save_server").empty());
  EXPECT_TRUE(page_.calls_of("connect").empty());
}

TEST_F(ConnectionPage, UnknownServerVersionReadsBilinmiyor) {
  script_happy_path(nullptr);
  for (Json version : {Json(nullptr), Json("")}) {
    page_.answer("test_server", {{"ok", false},
                                 {"origin", kRemote},
                                 {"message", "Bu adreste Orvane Keth sunucusu yok."},
                                 {"backend_version", version},
                                 {"api_version", nullptr}});
    if (page_.finished_loads() == 0) open();
    click("test");
    ASSERT_TRUE(page_.wait_for("document.getElementById('result').className === 'err'"));
    EXPECT_EQ(text("server-version"), "Bağlı sunucu: " + kRemote + " · vbilinmiyor");
    js("document.getElementById('result').className = ''");
  }
}

struct EmptyCase {
  const char* name;
  std::string typed;
};

class EmptyRemoteAddress : public ConnectionPage,
                           public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyRemoteAddress, IsRefusedAndNothingElseIsSent) {
  script_happy_path(nullptr);
  open();
  choose_remote();
  EXPECT_FALSE(hidden("remote-fields"));
  type_address(GetParam().typed);
  click("connect");
  ASSERT_TRUE(page_.wait_for_call("test_server"));
  ASSERT_TRUE(page_.wait_for("document.getElementById('result').className === 'err'"));
  settle();
  EXPECT_EQ(page_.calls_of("test_server").at(0).args, Json({{"address", ""}}));
  EXPECT_EQ(text("result"), "Sunucu adresi girin.");
  EXPECT_EQ(text("server-version"), "Sunucu sürümü: bağlantı bekleniyor");
  EXPECT_TRUE(buttons_enabled());
  EXPECT_TRUE(page_.calls_of("save_server").empty());
  EXPECT_TRUE(page_.calls_of("connect").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, EmptyRemoteAddress,
                         ::testing::Values(EmptyCase{"empty", ""}, EmptyCase{"blanks", " \t "}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionPage, LocalModeSendsTheLocalAddressWhateverTheFieldHolds) {
  script_happy_path(nullptr);
  open();
  choose_remote();
  type_address("  100.101.102.103:8000 ");
  click("test");
  ASSERT_TRUE(page_.wait_for_call("test_server"));
  EXPECT_EQ(page_.calls_of("test_server").at(0).args, Json({{"address", "100.101.102.103:8000"}}));
  ASSERT_TRUE(page_.wait_for("document.getElementById('result').className === 'ok'"));
  choose_local();
  // Changing the mode hides the fields and clears the result line.
  EXPECT_TRUE(hidden("remote-fields"));
  EXPECT_EQ(text("result"), "");
  EXPECT_EQ(js("document.getElementById('result').hasAttribute('class')"), false);
  click("test");
  ASSERT_TRUE(page_.wait_for_call("test_server", 2));
  EXPECT_EQ(page_.calls_of("test_server").at(1).args, Json({{"address", "127.0.0.1:8000"}}));
}

TEST_F(ConnectionPage, SavingFailureIsShownAndConnectIsNotSent) {
  script_happy_path(nullptr);
  page_.fail("save_server", "Permission denied (os error 13)");
  open();
  click("connect");
  ASSERT_TRUE(page_.wait_for_call("save_server"));
  ASSERT_TRUE(page_.wait_for("document.getElementById('result').className === 'err'"));
  settle();
  EXPECT_EQ(text("result"), "Permission denied (os error 13)");
  EXPECT_TRUE(page_.calls_of("connect").empty());
  EXPECT_TRUE(buttons_enabled());
  EXPECT_EQ(text("server-version"), "Bağlı sunucu: http://127.0.0.1:8000 · v1.4.2");
}

TEST_F(ConnectionPage, ConnectFailureIsShown) {
  script_happy_path(nullptr);
  page_.fail("connect", "pencere yok");
  open();
  click("connect");
  ASSERT_TRUE(page_.wait_for_call("connect"));
  ASSERT_TRUE(page_.wait_for("document.getElementById('result').className === 'err'"));
  EXPECT_EQ(text("result"), "pencere yok");
  EXPECT_TRUE(buttons_enabled());
}

TEST_F(ConnectionPage, TestFailureLeavesTheServerLine) {
  script_happy_path(nullptr);
  page_.fail("test_server", "Yalnızca http veya https desteklenir.");
  open();
  click("test");
  ASSERT_TRUE(page_.wait_for("document.getElementById('result').className === 'err'"));
  EXPECT_EQ(text("result"), "Yalnızca http veya https desteklenir.");
  EXPECT_EQ(text("server-version"), "Sunucu sürümü: bağlantı bekleniyor");
  EXPECT_TRUE(buttons_enabled());
}

// While a test runs only the two buttons are disabled, and the neutral
// "Test ediliyor…" stands in the result line.
TEST_F(ConnectionPage, BusyWhileTheTestRuns) {
  script_happy_path(nullptr);
  page_.script("test_server", [](const Json& args) { return test_like_program(args).held(); });
  open();
  click("test");
  ASSERT_TRUE(page_.wait_for_call("test_server"));
  settle();
  EXPECT_EQ(text("result"), "Test ediliyor…");
  EXPECT_EQ(js("document.getElementById('result').hasAttribute('class')"), false);
  EXPECT_EQ(js("document.getElementById('test').disabled"), true);
  EXPECT_EQ(js("document.getElementById('connect').disabled"), true);
  EXPECT_EQ(js("document.getElementById('address').disabled"), false);
  EXPECT_EQ(js("document.querySelector('input[value=remote]').disabled"), false);
  ASSERT_TRUE(page_.release("test_server"));
  ASSERT_TRUE(page_.wait_for("document.getElementById('result').className === 'ok'"));
  EXPECT_TRUE(buttons_enabled());
  EXPECT_EQ(page_.calls_of("save_server").size(), 0u);
}

TEST_F(ConnectionPage, MarkupFromTheServerIsShownAsText) {
  script_happy_path(nullptr);
  const std::string message = "<b>kalın</b><img src=x onerror=\"window.__hit=1\"> & &amp;";
  const std::string version = "<i>1</i>";
  page_.answer("test_server", {{"ok", false},
                               {"origin", "http://<s>h</s>"},
                               {"message", message},
                               {"backend_version", version},
                               {"api_version", 2}});
  open();
  click("test");
  ASSERT_TRUE(page_.wait_for("document.getElementById('result').className === 'err'"));
  settle();
  EXPECT_EQ(text("result"), message);
  EXPECT_EQ(text("server-version"), "Bağlı sunucu: http://<s>h</s> · v<i>1</i>");
  EXPECT_EQ(js("document.getElementById('result').children.length"), 0);
  EXPECT_EQ(js("document.getElementById('server-version').children.length"), 0);
  EXPECT_EQ(js("window.__hit === undefined"), true);
}

TEST(ConnectionPageOutside, WithoutTheBridgeShowsTheFailureAndButtonsDoNothing) {
  PageOptions options;
  options.context.config.global_bridge = false;
  PageHarness page(options);
  page.answer("load_saved", {{"last_server", kRemote}});
  ASSERT_EQ(page.open("index.html"), std::nullopt);
  ASSERT_TRUE(page.wait_for("document.getElementById('result').textContent !== ''"));
  auto eval = [&](const std::string& e) { return std::get<Json>(page.eval(e)); };
  EXPECT_EQ(eval("document.getElementById('result').textContent"),
            "Bu sayfa yalnızca Orvane Keth masaüstü uygulamasında çalışır.");
  EXPECT_EQ(eval("document.getElementById('result').className"), "err");
  eval("document.getElementById('connect').click(), document.getElementById('test').click(), 0");
  ASSERT_TRUE(page.settle());
  EXPECT_TRUE(page.calls().empty());
  EXPECT_EQ(eval("document.getElementById('result').textContent"),
            "Bu sayfa yalnızca Orvane Keth masaüstü uygulamasında çalışır.");
  // The radios keep working.
  eval("document.querySelector('input[value=remote]').click(), 0");
  EXPECT_EQ(eval("document.getElementById('remote-fields').hidden"), false);
}

// The Tailscale section: shown only when the helper is there; its status
// line after one tailscale_info.
struct TailscaleCase {
  const char* name;
  Json info;
  std::string status;
};

class TailscaleStatus : public ConnectionPage,
                        public ::testing::WithParamInterface<TailscaleCase> {};

TEST_P(TailscaleStatus, ReadsTheStatusOnce) {
  script_happy_path(nullptr, /*helper=*/true);
  page_.answer("tailscale_info", GetParam().info);
  open();
  ASSERT_TRUE(page_.wait_for_call("tailscale_info"));
  ASSERT_TRUE(
      page_.wait_for("document.getElementById('ts-status').textContent !== "
                     "'Tailscale durumu okunuyor…'"));
  EXPECT_FALSE(hidden("helper"));
  EXPECT_EQ(text("ts-status"), GetParam().status);
  settle();
  EXPECT_EQ(page_.calls_of("tailscale_info").size(), 1u);
  EXPECT_EQ(page_.calls_of("tailscale_info").at(0).args, Json::object());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TailscaleStatus,
    ::testing::Values(
        TailscaleCase{"not_installed",
                      {{"connected", false}, {"installed", false}, {"ip", ""}},
                      "Tailscale kurulu değil."},
        TailscaleCase{"not_connected",
                      {{"connected", false}, {"installed", true}, {"ip", ""}},
                      "Tailscale kurulu ama bağlı değil."},
        TailscaleCase{"connected",
                      {{"connected", true}, {"installed", true}, {"ip", "100.64.1.2"}},
                      "Tailscale bağlı — bu bilgisayarın adresi: 100.64.1.2 (uzak istemcide "
                      "100.64.1.2:8000 girin)"},
        TailscaleCase{"ip_with_markup",
                      {{"connected", true}, {"installed", true}, {"ip", "<b>x</b>"}},
                      "Tailscale bağlı — bu bilgisayarın adresi: <b>x</b> (uzak istemcide "
                      "<b>x</b>:8000 girin)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionPage, FailuresOfTheStartUpCommandsAreNotShown) {
  page_.fail("load_saved", "application data folder is unknown");
  page_.answer("helper_available", true);
  page_.fail("tailscale_info", "boom");
  open();
  ASSERT_TRUE(page_.wait_for_call("tailscale_info"));
  settle();
  EXPECT_EQ(text("result"), "");
  EXPECT_EQ(text("ts-status"), "Tailscale durumu okunuyor…");
  EXPECT_FALSE(remote_checked());
}

TEST_F(ConnectionPage, HelperNotAvailableKeepsTheSectionHidden) {
  script_happy_path(nullptr);
  page_.answer("helper_available", "true");  // only the boolean true counts
  open("index.html?tailscale=1");
  settle();
  EXPECT_TRUE(hidden("helper"));
  EXPECT_TRUE(page_.calls_of("tailscale_info").empty());
  EXPECT_NE(js("document.activeElement && document.activeElement.id"), "ts-check");
}

// tailscale=1 scrolls the section to the top and focuses "Durumu göster";
// other values do nothing. A short window makes the page scroll.
struct ScrollCase {
  const char* name;
  std::string query;
  bool scrolls;
};

PageOptions short_window() {
  PageOptions o;
  o.height = 360;
  return o;
}

class TailscaleQuery : public ConnectionPage, public ::testing::WithParamInterface<ScrollCase> {
 protected:
  TailscaleQuery() : ConnectionPage(short_window()) {}
};

TEST_P(TailscaleQuery, ScrollsAndFocusesOnlyForOne) {
  const auto& c = GetParam();
  script_happy_path(nullptr, /*helper=*/true);
  page_.answer("tailscale_info", {{"connected", false}, {"installed", false}, {"ip", ""}});
  open("index.html" + c.query);
  ASSERT_TRUE(page_.wait_for_call("tailscale_info"));
  settle();
  EXPECT_FALSE(hidden("helper"));
  EXPECT_EQ(js("document.activeElement.id === 'ts-check'"), c.scrolls);
  if (c.scrolls) {
    // The section's top at the window's top, as far as the page can scroll.
    EXPECT_EQ(js("(() => { const top = document.getElementById('helper').getBoundingClientRect()"
                 ".top + scrollY; const max = document.scrollingElement.scrollHeight - "
                 "innerHeight; return scrollY > 0 && Math.abs(scrollY - Math.min(top, max)) < 2; "
                 "})()"),
              true);
  } else {
    EXPECT_EQ(js("window.scrollY"), 0);
  }
  // Nothing is started by the query.
  EXPECT_TRUE(page_.calls_of("run_tailscale_helper").empty());
}

INSTANTIATE_TEST_SUITE_P(Cases, TailscaleQuery,
                         ::testing::Values(ScrollCase{"one", "?tailscale=1", true},
                                           ScrollCase{"one_with_change", "?change=1&tailscale=1",
                                                      true},
                                           ScrollCase{"zero", "?tailscale=0", false},
                                           ScrollCase{"no_value", "?tailscale", false},
                                           ScrollCase{"true", "?tailscale=true", false}),
                         [](const auto& info) { return std::string(info.param.name); });

PageOptions fake_timers() {
  PageOptions o;
  o.fake_timers = true;
  return o;
}

class TailscaleHelper : public ConnectionPage {
 protected:
  TailscaleHelper() : ConnectionPage(fake_timers()) {}
};

// A successful helper start shows the administrator message and re-reads the
// status exactly once, 4000 ms later: no polling.
TEST_F(TailscaleHelper, SuccessfulRunRereadsTheStatusOnceFourSecondsLater) {
  script_happy_path(nullptr, /*helper=*/true);
  page_.answer("tailscale_info", {{"connected", false}, {"installed", true}, {"ip", ""}});
  page_.answer("run_tailscale_helper", nullptr);
  open();
  ASSERT_TRUE(page_.wait_for_call("tailscale_info"));

  const std::vector<std::pair<std::string, std::string>> buttons = {
      {"ts-enable", "enable"}, {"ts-disable", "disable"}, {"ts-check", "status"}};
  size_t reads = 1;
  for (const auto& [id, action] : buttons) {
    click(id);
    ASSERT_TRUE(page_.wait_for_call("run_tailscale_helper", reads));
    EXPECT_EQ(page_.calls_of("run_tailscale_helper").back().args, Json({{"action", action}}));
    ASSERT_TRUE(page_.wait_for("document.getElementById('result').className === 'ok'"));
    EXPECT_EQ(text("result"), kAdminText);
    // Once the status changes, the re-read shows it.
    page_.answer("tailscale_info",
                 {{"connected", true}, {"installed", true}, {"ip", "100.64.0." + action}});

    ASSERT_TRUE(is_ok(page_.advance(std::chrono::milliseconds(3999))));
    settle();
    EXPECT_EQ(page_.calls_of("tailscale_info").size(), reads) << id;
    ASSERT_TRUE(is_ok(page_.advance(std::chrono::milliseconds(1))));
    ASSERT_TRUE(page_.wait_for_call("tailscale_info", reads + 1)) << id;
    ++reads;
    ASSERT_TRUE(page_.wait_for("document.getElementById('ts-status').textContent.includes('" +
                               action + "')"));
    ASSERT_TRUE(is_ok(page_.advance(std::chrono::seconds(30))));
    settle();
    EXPECT_EQ(page_.calls_of("tailscale_info").size(), reads) << id;
    js("document.getElementById('result').className = ''");
  }
}

TEST_F(TailscaleHelper, FailedRunShowsTheFailureAndRereadsNothing) {
  script_happy_path(nullptr, /*helper=*/true);
  page_.answer("tailscale_info", {{"connected", false}, {"installed", true}, {"ip", ""}});
  const std::string missing =
      "Yardımcı betik bulunamadı (yalnızca 'Sunucu + masaüstü' kurulumunda vardır).";
  page_.fail("run_tailscale_helper", missing);
  open();
  ASSERT_TRUE(page_.wait_for_call("tailscale_info"));
  click("ts-enable");
  ASSERT_TRUE(page_.wait_for("document.getElementById('result').className === 'err'"));
  EXPECT_EQ(text("result"), missing);
  ASSERT_TRUE(is_ok(page_.advance(std::chrono::seconds(10))));
  settle();
  EXPECT_EQ(page_.calls_of("tailscale_info").size(), 1u);
}

}  // namespace
}  // namespace okd::testing::page
