// The update panel in the real engine, with scripted command answers and the
// page's timers on a fake clock, so that the 1,500 ms poll fires only when a
// test moves the clock.
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <string>
#include <vector>

#include "support/page/page_harness.h"

namespace okd::testing::page {
namespace {

const std::string kWorking = "İşlem sürüyor…";
const std::string kQuestion =
    "Bu bilgisayardaki masaüstü uygulaması Inno Setup ile güncellenecek. Açık işlemleri önce "
    "kaydedin. Bağlı sunucu değişmez.";
const std::string kCatalog = "https://releases.example/downloads/orvaneketh/releases/stable.json";
const std::string kReadyText = "İmzalı katalog/hash doğrulandı; kuruluma hazır";

const Json kRelease = {
    {"version", "0.3.16"}, {"build", 3016},
    {"channel", "stable"}, {"package_url", "https://releases.example/OrvaneKeth-Setup-0.3.16.exe"},
    {"size", 1234},        {"sha256", std::string(64, 'a')}};

// The default state as the program answers it: no message, no release.
Json default_state() {
  return {{"phase", "idle"},    {"auto_check", true},  {"auto_download", false},
          {"source", kCatalog}, {"channel", "stable"}, {"version", "0.3.15"},
          {"build", 3015}};
}

Json with(Json state, const Json& changes) {
  for (const auto& [k, v] : changes.items()) state[k] = v;
  return state;
}

// update_preferences as far as the page can tell: an address other than
// https is refused first, then a channel other than the two.
Answer preferences_like_program(const Json& args) {
  const std::string source = args.value("source", "");
  if (!source.empty() && source.rfind("https://", 0) != 0)
    return Answer::error("Yayın adresi reddedildi");
  const std::string channel = args.value("channel", "");
  if (channel != "stable" && channel != "test") return Answer::error("Kanal geçersiz");
  return Answer::value(
      with(default_state(), {{"source", source},
                             {"channel", channel},
                             {"auto_check", args.value("autoCheck", false)},
                             {"auto_download", args.value("autoDownload", false)}}));
}

PageOptions fake_clock() {
  PageOptions o;
  o.fake_timers = true;
  return o;
}

class UpdatePanel : public ::testing::Test {
 protected:
  explicit UpdatePanel(PageOptions options = fake_clock()) : page_(std::move(options)) {
    // The connection page's start-up commands, so that it stays quiet.
    page_.answer("load_saved", {{"last_server", nullptr}});
    page_.answer("helper_available", false);
    page_.script("update_preferences", preferences_like_program);
  }

  // Opens the page with update_status answering state and waits until the
  // panel has shown it.
  void open(const Json& state, const std::string& address = "index.html") {
    page_.answer("update_status", state);
    ASSERT_EQ(page_.open(address), std::nullopt);
    ASSERT_TRUE(page_.wait_for_call("update_status"));
    ASSERT_TRUE(page_.wait_for("document.getElementById('app-version').textContent !== ''"));
  }

  Json js(const std::string& expression) {
    auto r = page_.eval(expression);
    EXPECT_TRUE(is_ok(r)) << expression << ": " << (is_ok(r) ? "" : failure_text(r));
    return is_ok(r) ? std::get<Json>(r) : Json();
  }
  std::string el(const std::string& id) { return "document.getElementById('" + id + "')"; }
  std::string text(const std::string& id) { return js(el(id) + ".textContent"); }
  std::string status() { return text("update-status"); }
  bool enabled(const std::string& id) { return js("!" + el(id) + ".disabled"); }
  std::string value(const std::string& id) { return js(el(id) + ".value"); }
  bool ticked(const std::string& id) { return js(el(id) + ".checked"); }
  void click(const std::string& id) { js(el(id) + ".click(), 0"); }
  // What the user's typing leaves behind: the value and an input event.
  void type(const std::string& id, const std::string& text) {
    js(el(id) + ".value = " + Json(text).dump() + ", " + el(id) +
       ".dispatchEvent(new Event('input', {bubbles: true})), 0");
  }
  void choose_channel(const std::string& v) {
    js(el("update-channel") + ".value = " + Json(v).dump() + ", " + el("update-channel") +
       ".dispatchEvent(new Event('change', {bubbles: true})), 0");
  }
  // Moves the page clock; the poll's requests go out at once.
  void advance(std::chrono::milliseconds ms) { ASSERT_TRUE(is_ok(page_.advance(ms))); }
  // The commands of the panel other than the poll, in the order sent.
  std::vector<std::string> actions() {
    std::vector<std::string> out;
    for (const auto& c : page_.calls())
      if (c.name.rfind("update_", 0) == 0 && c.name != "update_status") out.push_back(c.name);
    return out;
  }
  // Waits until the page is quiet, so that a command it should not send
  // would have been sent.
  void settle() { ASSERT_TRUE(page_.settle()); }

  PageHarness page_;
};

// --- Showing a state ---------------------------------------------------

struct ShowCase {
  const char* name;
  Json state;
  std::string status;
  bool download;
  bool install;
};

class ShowsTheState : public UpdatePanel, public ::testing::WithParamInterface<ShowCase> {};

TEST_P(ShowsTheState, VersionStatusAndButtons) {
  const auto& c = GetParam();
  open(c.state);
  EXPECT_EQ(text("app-version"), "Uygulama v0.3.15 (build 3015)");
  EXPECT_EQ(status(), c.status);
  EXPECT_EQ(enabled("update-download"), c.download);
  EXPECT_EQ(enabled("update-install"), c.install);
  EXPECT_TRUE(enabled("update-check"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShowsTheState,
    ::testing::Values(
        ShowCase{"ready_with_release",
                 with(default_state(),
                      {{"phase", "ready"}, {"message", kReadyText}, {"release", kRelease}}),
                 kReadyText, true, true},
        ShowCase{"empty_message_shows_the_phase",
                 with(default_state(), {{"phase", "current"}, {"message", ""}}), "current", false,
                 false},
        ShowCase{"default_state", default_state(), "idle", false, false},
        ShowCase{
            "available",
            with(default_state(),
                 {{"phase", "available"}, {"message", "Yeni sürüm var"}, {"release", kRelease}}),
            "Yeni sürüm var", true, false},
        ShowCase{"ready_with_null_release",
                 with(default_state(),
                      {{"phase", "ready"}, {"message", kReadyText}, {"release", nullptr}}),
                 kReadyText, false, true},
        ShowCase{"phase_in_capitals_is_not_ready", with(default_state(), {{"phase", "Ready"}}),
                 "Ready", false, false},
        ShowCase{"message_not_a_text_shows_the_phase",
                 with(default_state(), {{"phase", "error"}, {"message", 7}}), "error", false,
                 false},
        ShowCase{"neither_message_nor_phase", Json{{"version", "0.3.15"}, {"build", 3015}}, "",
                 false, false},
        ShowCase{"markup_is_text",
                 with(default_state(), {{"phase", "error"}, {"message", "<b>x</b> &amp;"}}),
                 "<b>x</b> &amp;", false, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdatePanel, MarkupInTheStateStaysText) {
  open(with(default_state(),
            {{"version", "<i>1</i>"}, {"message", "<img src=x onerror=\"window.__hit=1\">"}}));
  EXPECT_EQ(text("app-version"), "Uygulama v<i>1</i> (build 3015)");
  EXPECT_EQ(js(el("app-version") + ".children.length"), 0);
  EXPECT_EQ(js(el("update-status") + ".children.length"), 0);
  settle();
  EXPECT_EQ(js("window.__hit === undefined"), true);
}

// --- Filling the fields at load ------------------------------------------

struct FillCase {
  const char* name;
  Json changes;  // applied to the default state; null removes a key
  std::string source;
  std::string channel;
  bool auto_check;
  bool auto_download;
};

class FillsTheFields : public UpdatePanel, public ::testing::WithParamInterface<FillCase> {};

TEST_P(FillsTheFields, FromTheFirstAnswer) {
  const auto& c = GetParam();
  Json state = default_state();
  for (const auto& [k, v] : c.changes.items()) {
    if (v.is_null())
      state.erase(k);
    else
      state[k] = v;
  }
  open(state);
  EXPECT_EQ(value("update-source"), c.source);
  EXPECT_EQ(value("update-channel"), c.channel);
  EXPECT_EQ(ticked("update-auto-check"), c.auto_check);
  EXPECT_EQ(ticked("update-auto-download"), c.auto_download);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FillsTheFields,
    ::testing::Values(
        FillCase{"defaults", Json::object(), kCatalog, "stable", true, false},
        FillCase{"missing_keys",
                 {{"source", nullptr},
                  {"channel", nullptr},
                  {"auto_check", nullptr},
                  {"auto_download", nullptr}},
                 "",
                 "stable",
                 true,
                 false},
        FillCase{"test_channel_switches_flipped",
                 {{"channel", "test"}, {"auto_check", false}, {"auto_download", true}},
                 kCatalog,
                 "test",
                 false,
                 true},
        FillCase{"only_the_booleans_count",
                 {{"auto_check", "false"}, {"auto_download", 1}, {"source", 5}},
                 "",
                 "stable",
                 true,
                 false},
        FillCase{
            "unknown_channel_selects_nothing", {{"channel", "beta"}}, kCatalog, "", true, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A stored channel that is no option leaves nothing selected, and the next
// save sends the empty channel, which the program refuses.
TEST_F(UpdatePanel, UnknownStoredChannelIsSentEmptyAndRefused) {
  open(with(default_state(), {{"channel", "beta"}}));
  EXPECT_EQ(js(el("update-channel") + ".selectedIndex"), -1);
  click("update-auto-download");
  ASSERT_TRUE(page_.wait_for_call("update_preferences"));
  EXPECT_EQ(page_.calls_of("update_preferences").at(0).args["channel"], "");
  ASSERT_TRUE(page_.wait_for(el("update-status") + ".textContent === 'Kanal geçersiz'"));
  click("update-check");
  ASSERT_TRUE(page_.wait_for_call("update_preferences", 2));
  ASSERT_TRUE(page_.wait_for(el("update-status") + ".textContent === 'Hata: Kanal geçersiz'"));
  settle();
  EXPECT_TRUE(page_.calls_of("update_check").empty());
}

// --- Before the first answer, and the first load's failure ----------------

TEST_F(UpdatePanel, UntilTheFirstAnswerEverythingIsEmptyAndEnabled) {
  page_.script("update_status", [](const Json&) { return Answer::never(); });
  ASSERT_EQ(page_.open(), std::nullopt);
  ASSERT_TRUE(page_.wait_for_call("update_status"));
  settle();
  EXPECT_EQ(text("app-version"), "");
  EXPECT_EQ(status(), "");
  EXPECT_EQ(value("update-source"), "");
  for (const char* id : {"update-check", "update-download", "update-install"})
    EXPECT_TRUE(enabled(id)) << id;
  EXPECT_EQ(page_.calls_of("update_status").at(0).args, Json::object());
  // The poll does not wait for the first answer.
  advance(std::chrono::milliseconds(1499));
  settle();
  EXPECT_EQ(page_.calls_of("update_status").size(), 1u);
  advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(page_.wait_for_call("update_status", 2));
}

TEST_F(UpdatePanel, FailedFirstLoadShowsTheTextAloneAndAFailedPollNothing) {
  const std::string refused = "Uzak panel native güncelleme komutunu çalıştıramaz";
  page_.fail("update_status", refused);
  ASSERT_EQ(page_.open(), std::nullopt);
  ASSERT_TRUE(page_.wait_for(el("update-status") + ".textContent !== ''"));
  EXPECT_EQ(status(), refused);
  EXPECT_EQ(value("update-source"), "");
  EXPECT_EQ(text("app-version"), "");
  js(el("update-status") + ".textContent = 'mark'");
  page_.fail("update_status", "başka bir hata");
  advance(std::chrono::milliseconds(1500));
  ASSERT_TRUE(page_.wait_for_call("update_status", 2));
  settle();
  EXPECT_EQ(status(), "mark");
}

// --- The poll --------------------------------------------------------------

TEST_F(UpdatePanel, PollShowsEachAnswerButNeverRefillsTheFields) {
  open(default_state());
  // Unsaved edits: a typed address, and values set without a change event.
  type("update-source", "https://edited.example/c.json");
  js(el("update-channel") + ".value = 'test', " + el("update-auto-check") + ".checked = false, 0");
  settle();
  EXPECT_TRUE(actions().empty()) << "typing saves nothing";

  page_.answer("update_status", with(default_state(), {{"phase", "ready"},
                                                       {"message", kReadyText},
                                                       {"release", kRelease},
                                                       {"source", "https://other.example/x.json"},
                                                       {"channel", "stable"},
                                                       {"auto_check", true},
                                                       {"auto_download", true}}));
  advance(std::chrono::milliseconds(1500));
  ASSERT_TRUE(page_.wait_for_call("update_status", 2));
  ASSERT_TRUE(page_.wait_for(el("update-status") + ".textContent === " + Json(kReadyText).dump()));
  EXPECT_TRUE(enabled("update-install"));
  EXPECT_TRUE(enabled("update-download"));
  EXPECT_EQ(value("update-source"), "https://edited.example/c.json");
  EXPECT_EQ(value("update-channel"), "test");
  EXPECT_FALSE(ticked("update-auto-check"));
  EXPECT_FALSE(ticked("update-auto-download"));

  // Every 1,500 ms, and a failed poll leaves what is shown.
  page_.fail("update_status", "Durum okunamadı");
  advance(std::chrono::milliseconds(1500));
  ASSERT_TRUE(page_.wait_for_call("update_status", 3));
  advance(std::chrono::milliseconds(1500));
  ASSERT_TRUE(page_.wait_for_call("update_status", 4));
  settle();
  EXPECT_EQ(status(), kReadyText);
  EXPECT_TRUE(enabled("update-install"));
  EXPECT_EQ(page_.calls_of("update_status").size(), 4u);
  EXPECT_TRUE(actions().empty());
}

// --- Writes to the page ---------------------------------------------------

// The panel's parts of the page, watched from the moment the first answer has
// been shown: every text or attribute written afterwards is noted as
// "id" (text) or "id attribute", in order. Setting a button's disabled state
// counts even when it is set to what it was.
constexpr const char* kWatchWrites = R"(
  window.__writes = [];
  const observer = new MutationObserver((records) => {
    for (const r of records) {
      const node = r.target.nodeType === Node.ELEMENT_NODE ? r.target : r.target.parentNode;
      window.__writes.push(node.id + (r.type === "attributes" ? " " + r.attributeName : ""));
    }
  });
  const options = {subtree: true, childList: true, characterData: true, attributes: true};
  observer.observe(document.getElementById("app-version"), options);
  observer.observe(document.getElementById("updates"), options);
  return 0;)";

class PanelWrites : public UpdatePanel {
 protected:
  void watch() { ASSERT_TRUE(is_ok(page_.run(kWatchWrites))); }
  std::vector<std::string> writes() {
    return js("window.__writes").get<std::vector<std::string>>();
  }
  // One poll, answered by state.
  void poll(const Json& state) {
    page_.answer("update_status", state);
    const size_t before = page_.calls_of("update_status").size();
    advance(std::chrono::milliseconds(1500));
    ASSERT_TRUE(page_.wait_for_call("update_status", before + 1));
  }
};

// Polls that answer what is shown write nothing; the first poll with another
// answer shows it at once, in the order version, status, install, download,
// writing only what differs. Answers reach the page in the order asked, so
// by the time the changed answer is shown the unchanged ones were handled.
TEST_F(PanelWrites, AnUnchangedAnswerWritesNothingAndAChangedOneShowsAtOnce) {
  const Json shown = with(default_state(), {{"phase", "ready"}, {"message", kReadyText}});
  open(shown);
  watch();
  for (int i = 0; i < 3; ++i) poll(shown);
  poll(with(shown, {{"phase", "available"}, {"message", "Yeni sürüm var"}, {"release", kRelease}}));
  ASSERT_TRUE(page_.wait_for(el("update-status") + ".textContent === 'Yeni sürüm var'"));
  EXPECT_FALSE(enabled("update-install"));
  EXPECT_TRUE(enabled("update-download"));
  EXPECT_EQ(writes(), (std::vector<std::string>{"update-status", "update-install disabled",
                                                "update-download disabled"}));

  // Every shown value changes: all four are written, in order.
  js("window.__writes = [], 0");
  poll(with(default_state(), {{"version", "0.3.16"}, {"build", 3016}, {"phase", "ready"}}));
  ASSERT_TRUE(page_.wait_for(el("update-status") + ".textContent === 'ready'"));
  EXPECT_EQ(text("app-version"), "Uygulama v0.3.16 (build 3016)");
  EXPECT_EQ(writes(),
            (std::vector<std::string>{"app-version", "update-status", "update-install disabled",
                                      "update-download disabled"}));
}

// What an action wrote on the status line is no state: the next poll puts the
// state's text back even when the state itself has not changed.
TEST_F(PanelWrites, AnUnchangedAnswerStillReplacesAnActionsText) {
  const Json shown = with(default_state(), {{"phase", "available"}, {"release", kRelease}});
  open(shown);
  page_.fail("update_download", "Yetersiz disk alanı");
  click("update-download");
  ASSERT_TRUE(page_.wait_for(el("update-status") + ".textContent === 'Hata: Yetersiz disk alanı'"));
  watch();
  poll(shown);
  ASSERT_TRUE(page_.wait_for(el("update-status") + ".textContent === 'available'"));
  EXPECT_EQ(writes(), std::vector<std::string>{"update-status"});
}

// --- Actions ---------------------------------------------------------------

struct ActionCase {
  const char* name;
  std::string button;
  std::string command;
  Json answer;
};

class Action : public UpdatePanel, public ::testing::WithParamInterface<ActionCase> {
 protected:
  // The install button asks first; these tests accept.
  void connect_dialog() {
    g_signal_connect(page_.web_view(), "script-dialog",
                     G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* d, gpointer) -> gboolean {
                       webkit_script_dialog_confirm_set_confirmed(d, TRUE);
                       return TRUE;
                     }),
                     nullptr);
  }
};

// Each action saves the preferences first, with the trimmed address, then
// shows "İşlem sürüyor…" while its command runs, then the state it answers.
TEST_P(Action, SavesThePreferencesFirstThenRunsTheCommand) {
  const auto& c = GetParam();
  const Json ready = with(default_state(), {{"phase", "ready"}, {"release", kRelease}});
  open(ready);
  connect_dialog();
  // Held while the checks below look at the running action.
  const Answer answer = Answer::value(c.answer).held();
  page_.script(c.command, [answer](const Json&) { return answer; });
  type("update-source", "  https://edited.example/c.json \t");
  js(el("update-auto-check") + ".checked = false, " + el("update-auto-download") +
     ".checked = true, 0");

  click(c.button);
  ASSERT_TRUE(page_.wait_for_call(c.command));
  EXPECT_EQ(actions(), (std::vector<std::string>{"update_preferences", c.command}));
  EXPECT_EQ(page_.calls_of("update_preferences").at(0).args,
            Json({{"source", "https://edited.example/c.json"},
                  {"channel", "stable"},
                  {"autoCheck", false},
                  {"autoDownload", true}}));
  EXPECT_EQ(page_.calls_of(c.command).at(0).args, Json::object());
  settle();
  EXPECT_EQ(status(), kWorking);
  ASSERT_TRUE(page_.release(c.command));
  ASSERT_TRUE(page_.wait_for(el("update-status") + ".textContent !== " + Json(kWorking).dump()));
  EXPECT_EQ(status(), c.answer["message"]);
  EXPECT_EQ(enabled("update-install"), c.answer["phase"] == "ready");
  EXPECT_EQ(enabled("update-download"),
            c.answer.contains("release") && !c.answer["release"].is_null());

  // The action has ended: the next one runs, saving first again.
  page_.answer("update_check", c.answer);
  click("update-check");
  ASSERT_TRUE(page_.wait_for_call("update_check", c.command == "update_check" ? 2 : 1));
  EXPECT_EQ(actions(), (std::vector<std::string>{"update_preferences", c.command,
                                                 "update_preferences", "update_check"}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Action,
    ::testing::Values(
        ActionCase{"check", "update-check", "update_check",
                   with(default_state(),
                        {{"phase", "current"}, {"message", "Güncel"}, {"release", nullptr}})},
        ActionCase{"download", "update-download", "update_download",
                   with(default_state(),
                        {{"phase", "ready"}, {"message", kReadyText}, {"release", kRelease}})},
        ActionCase{
            "install", "update-install", "update_install",
            with(default_state(),
                 {{"phase", "install_requested"},
                  {"message", "Inno Setup açıldı; başarı sonraki uygulama açılışında doğrulanacak"},
                  {"release", kRelease}})}),
    [](const auto& info) { return std::string(info.param.name); });

// An http catalog address: the save is refused, its text follows "Hata: ",
// and no check runs.
TEST_F(UpdatePanel, RefusedSaveSkipsTheCommand) {
  open(default_state());
  page_.answer("update_check", default_state());
  type("update-source", "http://releases.example/stable.json");
  click("update-check");
  ASSERT_TRUE(page_.wait_for_call("update_preferences"));
  ASSERT_TRUE(page_.wait_for(el("update-status") + ".textContent.startsWith('Hata: ')"));
  settle();
  EXPECT_EQ(status(), "Hata: Yayın adresi reddedildi");
  EXPECT_EQ(page_.calls_of("update_preferences").at(0).args["source"],
            "http://releases.example/stable.json");
  EXPECT_TRUE(page_.calls_of("update_check").empty());
  // The flag is free again.
  type("update-source", kCatalog);
  click("update-check");
  ASSERT_TRUE(page_.wait_for_call("update_check"));
}

TEST_F(UpdatePanel, FailedCommandShowsHataAndKeepsTheControls) {
  open(with(default_state(), {{"phase", "available"}, {"release", kRelease}}));
  page_.fail("update_download", "Yetersiz disk alanı");
  click("update-download");
  ASSERT_TRUE(page_.wait_for_call("update_download"));
  ASSERT_TRUE(page_.wait_for(el("update-status") + ".textContent === 'Hata: Yetersiz disk alanı'"));
  EXPECT_TRUE(enabled("update-download"));
  EXPECT_FALSE(enabled("update-install"));
}

// One action at a time: clicks during an action are dropped without a
// message; the poll goes on and may show the state's own message meanwhile.
TEST_F(UpdatePanel, OneActionAtATime) {
  open(with(default_state(), {{"phase", "ready"}, {"release", kRelease}}));
  page_.script("update_check", [](const Json&) {
    return Answer::value(with(default_state(), {{"phase", "current"}, {"message", "Güncel"}}))
        .held();
  });
  page_.answer("update_download", default_state());
  click("update-check");
  ASSERT_TRUE(page_.wait_for_call("update_check"));
  click("update-check");
  click("update-download");
  settle();
  EXPECT_EQ(actions(), (std::vector<std::string>{"update_preferences", "update_check"}));
  EXPECT_EQ(status(), kWorking);

  page_.answer("update_status", with(default_state(), {{"phase", "checking"},
                                                       {"message", "Kontrol ediliyor"},
                                                       {"release", kRelease}}));
  advance(std::chrono::milliseconds(1500));
  ASSERT_TRUE(page_.wait_for(el("update-status") + ".textContent === 'Kontrol ediliyor'"));
  settle();
  EXPECT_EQ(actions(), (std::vector<std::string>{"update_preferences", "update_check"}));

  ASSERT_TRUE(page_.release("update_check"));
  ASSERT_TRUE(page_.wait_for(el("update-status") + ".textContent === 'Güncel'"));
  click("update-check");
  ASSERT_TRUE(page_.wait_for_call("update_check", 2));
}

// --- The install confirmation ---------------------------------------------

class InstallConfirmation : public UpdatePanel {
 protected:
  struct Dialogs {
    std::vector<std::string> messages;
    std::vector<WebKitScriptDialogType> types;
    bool accept = false;
  };
  void connect_dialog() {
    g_signal_connect(
        page_.web_view(), "script-dialog",
        G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* d, gpointer data) -> gboolean {
          auto* self = static_cast<Dialogs*>(data);
          self->messages.emplace_back(webkit_script_dialog_get_message(d));
          self->types.push_back(webkit_script_dialog_get_dialog_type(d));
          if (webkit_script_dialog_get_dialog_type(d) == WEBKIT_SCRIPT_DIALOG_CONFIRM)
            webkit_script_dialog_confirm_set_confirmed(d, self->accept);
          return TRUE;
        }),
        &dialogs_);
  }
  Dialogs dialogs_;
};

TEST_F(InstallConfirmation, CancelSendsNothingAndAcceptRunsTheInstall) {
  const Json ready =
      with(default_state(), {{"phase", "ready"}, {"message", kReadyText}, {"release", kRelease}});
  open(ready);
  connect_dialog();
  page_.answer("update_install",
               with(ready, {{"phase", "install_requested"}, {"message", "Inno Setup açıldı"}}));

  dialogs_.accept = false;
  click("update-install");
  settle();
  ASSERT_EQ(dialogs_.messages.size(), 1u);
  EXPECT_EQ(dialogs_.messages[0], kQuestion);
  EXPECT_EQ(dialogs_.types[0], WEBKIT_SCRIPT_DIALOG_CONFIRM);
  EXPECT_TRUE(actions().empty());
  EXPECT_EQ(status(), kReadyText);
  EXPECT_TRUE(enabled("update-install"));

  dialogs_.accept = true;
  click("update-install");
  ASSERT_TRUE(page_.wait_for_call("update_install"));
  EXPECT_EQ(dialogs_.messages.size(), 2u);
  EXPECT_EQ(actions(), (std::vector<std::string>{"update_preferences", "update_install"}));
  ASSERT_TRUE(page_.wait_for(el("update-status") + ".textContent === 'Inno Setup açıldı'"));
  EXPECT_FALSE(enabled("update-install"));
}

// --- Saving on changes -------------------------------------------------------

TEST_F(UpdatePanel, ChangesOfTheSwitchesAndTheChannelSaveAtOnce) {
  open(default_state());
  // Typing alone saves nothing; the address goes with the next change.
  type("update-source", " https://edited.example/c.json ");
  settle();
  EXPECT_TRUE(actions().empty());
  js(el("update-status") + ".textContent = 'mark'");

  click("update-auto-check");
  ASSERT_TRUE(page_.wait_for_call("update_preferences", 1));
  EXPECT_EQ(page_.calls_of("update_preferences").back().args,
            Json({{"source", "https://edited.example/c.json"},
                  {"channel", "stable"},
                  {"autoCheck", false},
                  {"autoDownload", false}}));
  click("update-auto-download");
  ASSERT_TRUE(page_.wait_for_call("update_preferences", 2));
  EXPECT_EQ(page_.calls_of("update_preferences").back().args["autoDownload"], true);
  choose_channel("test");
  ASSERT_TRUE(page_.wait_for_call("update_preferences", 3));
  EXPECT_EQ(page_.calls_of("update_preferences").back().args,
            Json({{"source", "https://edited.example/c.json"},
                  {"channel", "test"},
                  {"autoCheck", false},
                  {"autoDownload", true}}));
  settle();
  // A successful save shows nothing, and nothing but the saves was sent.
  EXPECT_EQ(status(), "mark");
  EXPECT_EQ(actions(), (std::vector<std::string>(3, "update_preferences")));
}

TEST_F(UpdatePanel, FailedSaveOnAChangeShowsTheTextAlone) {
  open(default_state());
  type("update-source", "http://releases.example/stable.json");
  click("update-auto-download");
  ASSERT_TRUE(page_.wait_for(el("update-status") + ".textContent === 'Yayın adresi reddedildi'"));
  settle();
  EXPECT_EQ(actions(), std::vector<std::string>{"update_preferences"});
}

// --- The updates query key ----------------------------------------------------

struct ScrollCase {
  const char* name;
  std::string query;
  bool scrolls;
};

PageOptions short_window() {
  PageOptions o = fake_clock();
  o.height = 240;
  return o;
}

class UpdatesQuery : public UpdatePanel, public ::testing::WithParamInterface<ScrollCase> {
 protected:
  UpdatesQuery() : UpdatePanel(short_window()) {}
};

TEST_P(UpdatesQuery, ScrollsThePanelIntoViewOnce) {
  const auto& c = GetParam();
  open(default_state(), "index.html" + c.query);
  settle();
  const std::string top = el("updates") + ".getBoundingClientRect().top";
  if (c.scrolls) {
    // The section's top at the window's top, also after the first answer
    // has filled the version and status lines.
    EXPECT_EQ(js("window.scrollY > 0 && Math.abs(" + top + ") < 2"), true)
        << js("[window.scrollY, " + top + "]").dump();
  } else {
    EXPECT_EQ(js("window.scrollY"), 0);
  }
  // Once: after the user scrolls back, later polls do not scroll again.
  js("window.scrollTo(0, 0), 0");
  advance(std::chrono::milliseconds(3000));
  ASSERT_TRUE(page_.wait_for_call("update_status", 3));
  settle();
  EXPECT_EQ(js("window.scrollY"), 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, UpdatesQuery,
                         ::testing::Values(ScrollCase{"key_with_value", "?updates=1", true},
                                           ScrollCase{"key_without_value", "?updates", true},
                                           ScrollCase{"with_change", "?change=1&updates=0", true},
                                           ScrollCase{"no_key", "", false},
                                           ScrollCase{"other_key", "?update=1", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// --- Outside the program ----------------------------------------------------

TEST(UpdatePanelOutside, WithoutTheBridgeThePanelStaysEmptyAndInert) {
  PageOptions options = fake_clock();
  options.context.config.global_bridge = false;
  options.height = 240;
  PageHarness page(options);
  page.answer("update_status", default_state());
  int dialogs = 0;
  ASSERT_EQ(page.open("index.html?updates"), std::nullopt);
  g_signal_connect(page.web_view(), "script-dialog",
                   G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog*, gpointer n) -> gboolean {
                     ++*static_cast<int*>(n);
                     return TRUE;
                   }),
                   &dialogs);
  auto eval = [&](const std::string& e) {
    auto r = page.eval(e);
    EXPECT_TRUE(is_ok(r)) << e;
    return is_ok(r) ? std::get<Json>(r) : Json();
  };
  for (const char* id : {"update-check", "update-download", "update-install", "update-auto-check",
                         "update-auto-download"})
    eval(std::string("document.getElementById('") + id + "').click(), 0");
  eval(
      "document.getElementById('update-channel').value = 'test', "
      "document.getElementById('update-channel').dispatchEvent(new Event('change')), 0");
  ASSERT_TRUE(is_ok(page.advance(std::chrono::seconds(10))));
  ASSERT_TRUE(page.settle());
  EXPECT_TRUE(page.calls().empty());
  EXPECT_EQ(dialogs, 0);
  EXPECT_EQ(eval("document.getElementById('app-version').textContent"), "");
  EXPECT_EQ(eval("document.getElementById('update-status').textContent"), "");
  EXPECT_EQ(eval("document.getElementById('update-source').value"), "");
  EXPECT_EQ(eval("window.scrollY"), 0);
  for (const char* id : {"update-check", "update-download", "update-install"})
    EXPECT_EQ(eval(std::string("document.getElementById('") + id + "').disabled"), false) << id;
}

}  // namespace
}  // namespace okd::testing::page
