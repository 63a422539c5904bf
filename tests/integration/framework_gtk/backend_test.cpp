// The GTK backend in a real webview: the local scheme and its policy header,
// the start-up scripts, admission by the committed address, the command
// channel's answers, navigation decisions and the browsing session.
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include "framework/gtk/backend.h"
#include "framework/gtk/bridge_script.h"
#include "framework/gtk/paths.h"
#include "platform/url/url.h"
#include "support/disk_text.h"
#include "support/net/loopback_server.h"
#include "support/page/page_harness.h"
#include "support/temp_dir.h"

namespace okd::testing::page {
namespace {

using fw::gtk::GtkApp;

constexpr const char* kLocalIndex = "okapp://localhost/index.html";

std::string json_text(const Result<Json>& r) {
  return is_ok(r) ? std::get<Json>(r).dump() : "failure: " + failure_text(r);
}

// A page of the built-in store that does nothing by itself.
MapAssetStore& quiet_store() {
  static MapAssetStore s =
      MapAssetStore()
          .add("/index.html",
               "<!doctype html><meta charset=\"utf-8\"><title>local</title>"
               "<style>p { color: rgb(1, 2, 3); }</style><p id=\"p\">x</p>"
               "<script>window.inlineRan = true;</script><script src=\"app.js\"></script>")
          .add("/app.js", "window.selfRan = true;")
          // No charset anywhere: decoding rests on the webview's default.
          .add("/turkish.html", "<!doctype html><p id=\"t\">\xc5\x9f\xc4\xb1\xc4\x9f</p>")
          .add("/second.html", "<!doctype html><title>second</title>");
  return s;
}

PageOptions quiet_options() {
  PageOptions o;
  o.context.assets = &quiet_store();
  return o;
}

// A "server" page on a loopback origin.
LoopbackServer::Handler server_pages() {
  return routes(
      {{"/remote", Reply::text(200, "<!doctype html><title>remote</title>", "text/html")},
       {"/frame", Reply::text(200, "<!doctype html><iframe src=\"/inner\"></iframe>", "text/html")},
       {"/inner", Reply::text(200, "<!doctype html><title>inner</title>", "text/html")}});
}

// --- Serving -----------------------------------------------------------------

TEST(LocalScheme, ServesPagesWithTheirTypesAndThePolicyHeader) {
  // The page policy forbids fetch(); this one lets the page read its own
  // responses.
  PageOptions o = quiet_options();
  const std::string policy = "default-src 'self'; connect-src 'self'";
  o.context.config.content_security_policy = policy;
  PageHarness page(o);
  ASSERT_EQ(page.open(), std::nullopt);
  EXPECT_EQ(page.committed_url(), kLocalIndex);
  struct Case {
    const char* path;
    int status;
    const char* type;
  };
  for (const Case& c :
       {Case{"/index.html", 200, "text/html"}, Case{"/app.js", 200, "text/javascript"},
        Case{"/missing.js", 404, "text/plain"}, Case{"/", 200, "text/html"}}) {
    auto r = page.run(std::string("const r = await fetch('") + c.path +
                      "'); return { status: r.status, type: r.headers.get('content-type'),"
                      " policy: r.headers.get('content-security-policy') };");
    ASSERT_TRUE(is_ok(r)) << c.path << ": " << failure_text(r);
    const Json& v = std::get<Json>(r);
    EXPECT_EQ(v["status"], c.status) << c.path;
    EXPECT_EQ(v["type"].get<std::string>().rfind(c.type, 0), 0u) << c.path << " " << v["type"];
    EXPECT_EQ(v["policy"], policy) << c.path;
  }
}

TEST(LocalScheme, ThePagePolicyIsTheOneInForce) {
  PageOptions o = quiet_options();
  o.init_script =
      "window.__violations = [];"
      "document.addEventListener('securitypolicyviolation', e => window.__violations.push("
      "{ directive: e.effectiveDirective, policy: e.originalPolicy }));";
  PageHarness page(o);
  ASSERT_EQ(page.open(), std::nullopt);
  ASSERT_TRUE(page.wait_for("window.__violations.length > 0"));
  auto v = page.eval("window.__violations[0]");
  ASSERT_TRUE(is_ok(v)) << failure_text(v);
  EXPECT_EQ(std::get<Json>(v)["directive"], "script-src-elem");
  EXPECT_EQ(std::get<Json>(v)["policy"], std::string(kPagePolicy));
  EXPECT_EQ(std::string(kPagePolicy).size(), 132u);
  // fetch() is outside connect-src.
  EXPECT_EQ(json_text(page.eval("fetch('/app.js').then(() => 'fetched', e => 'blocked')")),
            "\"blocked\"");
}

TEST(LocalScheme, ThePolicyBlocksInlineScriptsAndAllowsOwnScriptsAndInlineStyles) {
  PageHarness page(quiet_options());
  ASSERT_EQ(page.open(), std::nullopt);
  EXPECT_EQ(std::get<Json>(page.eval("window.inlineRan === true")), false);
  EXPECT_EQ(std::get<Json>(page.eval("window.selfRan === true")), true);
  EXPECT_EQ(std::get<Json>(page.eval("getComputedStyle(document.getElementById('p')).color")),
            "rgb(1, 2, 3)");
}

TEST(LocalScheme, PagesWithoutACharsetAreReadAsUtf8) {
  PageHarness page(quiet_options());
  ASSERT_EQ(page.open("turkish.html"), std::nullopt);
  EXPECT_EQ(std::get<Json>(page.eval("document.getElementById('t').textContent")),
            "\xc5\x9f\xc4\xb1\xc4\x9f");
}

TEST(LocalScheme, TheLocalAssetHostIsServedFromTheLocalScheme) {
  LoopbackServer server(server_pages());
  PageHarness page(quiet_options());
  ASSERT_EQ(page.open(server.url("/remote")), std::nullopt);
  ASSERT_EQ(page.navigate("http://okapp.localhost/second.html?change=1#top"), std::nullopt);
  EXPECT_EQ(page.committed_url(), "okapp://localhost/second.html?change=1#top");
  EXPECT_EQ(std::get<Json>(page.eval("document.title")), "second");
  // A page link to the asset host goes the same way.
  ASSERT_TRUE(is_ok(page.eval("location.href = 'http://okapp.localhost/index.html', 1")));
  ASSERT_TRUE(page.pump_until([&] { return page.committed_url() == kLocalIndex; }));
}

// --- Start-up scripts --------------------------------------------------------

TEST(StartupScripts, PrototypeFrozenBridgeFrozenThenTheWindowScript) {
  LoopbackServer server(server_pages());
  PageOptions o = quiet_options();
  o.init_script =
      "window.__seen = { frozen: Object.isFrozen(Object.prototype),"
      " bridge: typeof window.__OKD_BRIDGE__, title: document.title };";
  PageHarness page(o);
  for (std::string address : {std::string("index.html"), server.url("/remote")}) {
    SCOPED_TRACE(address);
    if (address == "index.html")
      ASSERT_EQ(page.open(address), std::nullopt);
    else
      ASSERT_EQ(page.navigate(address), std::nullopt);
    // The window's script ran before the page's content existed.
    EXPECT_EQ(std::get<Json>(page.eval("window.__seen")),
              Json({{"frozen", true}, {"bridge", "object"}, {"title", ""}}));
    auto r = page.run(R"(
      const b = window.__OKD_BRIDGE__;
      let strictThrew = false;
      try { (function () { "use strict"; Object.prototype.polluted = 1; })(); }
      catch (e) { strictThrew = e instanceof TypeError; }
      window.__OKD_BRIDGE__ = null;
      b.invoke = null;
      return { same: window.__OKD_BRIDGE__ === b, frozen: Object.isFrozen(b),
               invoke: typeof b.invoke, polluted: ({}).polluted === undefined,
               strictThrew: strictThrew };)");
    EXPECT_EQ(json_text(r), Json({{"frozen", true},
                                  {"invoke", "function"},
                                  {"polluted", true},
                                  {"same", true},
                                  {"strictThrew", true}})
                                .dump());
  }
}

TEST(StartupScripts, WithoutPrototypeFreezingThePrototypeStaysOpen) {
  PageOptions o = quiet_options();
  o.context.config.freeze_prototype = false;
  PageHarness page(o);
  ASSERT_EQ(page.open(), std::nullopt);
  EXPECT_EQ(std::get<Json>(page.eval("Object.isFrozen(Object.prototype)")), false);
  EXPECT_EQ(std::get<Json>(page.eval("typeof window.__OKD_BRIDGE__.invoke")), "function");
}

TEST(StartupScripts, TheScriptTextBeginsWithTheFreeze) {
  fw::Config config;
  EXPECT_EQ(fw::gtk::bridge_script(config).rfind("Object.freeze(Object.prototype);", 0), 0u);
  config.freeze_prototype = false;
  EXPECT_EQ(fw::gtk::bridge_script(config).find("Object.freeze(Object.prototype)"),
            std::string::npos);
}

// --- Admission ---------------------------------------------------------------

fw::Acl main_window_acl(std::vector<std::string> commands) {
  fw::Acl acl;
  for (auto& c : commands) {
    fw::Grant g;
    g.context = fw::ExecutionContext::Local;
    g.window_patterns.emplace_back("main");
    acl.grants[c].push_back(std::move(g));
  }
  return acl;
}

struct AdmissionCase {
  const char* name;
  const char* window_label;
  bool remote_page;
  const char* command;
  const char* expected;  // the answer as JSON text, or the failure text
  bool reaches_handler;
};

class Admission : public ::testing::TestWithParam<AdmissionCase> {};

TEST_P(Admission, DecidesBeforeTheHandler) {
  const auto& c = GetParam();
  LoopbackServer server(server_pages());
  PageOptions o = quiet_options();
  o.enforce_acl = true;
  o.window_label = c.window_label;
  o.context.acl = main_window_acl({"load_saved", std::string(fw::kAppVersionCommand)});
  PageHarness page(o);
  page.answer("load_saved", {{"last_server", nullptr}});
  page.answer("update_status", "ungranted");
  ASSERT_EQ(page.open(c.remote_page ? server.url("/remote") : "index.html"), std::nullopt);
  auto r = page.invoke(c.command);
  EXPECT_EQ(is_ok(r) ? std::get<Json>(r).dump() : failure_text(r), c.expected);
  EXPECT_EQ(page.calls_of(c.command).size(), c.reaches_handler ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Admission,
    ::testing::Values(
        AdmissionCase{"LocalGranted", "main", false, "load_saved", R"({"last_server":null})", true},
        AdmissionCase{"LocalUngranted", "main", false, "update_status",
                      "Command update_status not allowed by ACL", false},
        AdmissionCase{"LocalVersion", "main", false, "core:app:version", "\"0.3.15\"", false},
        AdmissionCase{"OtherFrameworkCommand", "main", false, "core:window:close",
                      "Command core:window:close not allowed by ACL", false},
        AdmissionCase{"RemoteGranted", "main", true, "load_saved",
                      "Command load_saved not allowed by ACL", false},
        AdmissionCase{"RemoteVersion", "main", true, "core:app:version",
                      "Command core:app:version not allowed by ACL", false},
        AdmissionCase{"WindowLabelCase", "Main", false, "load_saved",
                      "Command load_saved not allowed by ACL", false}),
    [](const auto& info) { return std::string(info.param.name); });

// A remote page that starts a navigation to a local page keeps its own
// address until the local page commits, however the navigation started.
class AdmissionDuringNavigation : public ::testing::TestWithParam<bool> {};

TEST_P(AdmissionDuringNavigation, ARemotePageGainsNothingWhileALocalPageLoads) {
  const bool from_page = GetParam();
  LoopbackServer server(server_pages());
  PageOptions o = quiet_options();
  o.enforce_acl = true;
  o.context.acl = main_window_acl({"load_saved"});
  PageHarness page(o);
  page.answer("load_saved", "granted");
  ASSERT_EQ(page.open(server.url("/remote")), std::nullopt);

  // Hold the local page's response: the navigation stays provisional.
  struct Held {
    WebKitPolicyDecision* decision = nullptr;
  } held;
  g_signal_connect(page.web_view(), "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* d,
                                  WebKitPolicyDecisionType type, gpointer data) -> gboolean {
                     if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
                     static_cast<Held*>(data)->decision = WEBKIT_POLICY_DECISION(g_object_ref(d));
                     return TRUE;
                   }),
                   &held);
  if (from_page)
    ASSERT_TRUE(is_ok(page.eval("location.href = 'okapp://localhost/index.html', 1")));
  else
    ASSERT_EQ(page.window()->navigate(kLocalIndex), std::nullopt);
  ASSERT_TRUE(page.pump_until([&] { return held.decision != nullptr; }));
  EXPECT_TRUE(webkit_web_view_is_loading(page.web_view()));
  EXPECT_EQ(page.committed_url(), server.url("/remote"));

  auto refused = page.invoke("load_saved");
  EXPECT_EQ(is_ok(refused) ? "admitted" : failure_text(refused),
            "Command load_saved not allowed by ACL");
  EXPECT_TRUE(page.calls_of("load_saved").empty());

  webkit_policy_decision_use(held.decision);
  g_object_unref(held.decision);
  ASSERT_TRUE(page.pump_until([&] { return page.committed_url() == kLocalIndex; }));
  ASSERT_TRUE(page.wait_for("document.title === 'local'"));
  EXPECT_EQ(json_text(page.invoke("load_saved")), "\"granted\"");
}

INSTANTIATE_TEST_SUITE_P(Starts, AdmissionDuringNavigation, ::testing::Bool(),
                         [](const auto& info) {
                           return std::string(info.param ? "FromThePage" : "FromTheProgram");
                         });

// --- The command channel -------------------------------------------------------

TEST(CommandChannel, AnswersArgumentsAndFailures) {
  PageHarness page(quiet_options());
  page.script("echo", [](const Json& args) { return Answer::value(args); });
  page.fail("broken", "Dosya açılamadı");
  ASSERT_EQ(page.open(), std::nullopt);

  struct Case {
    const char* call;  // page expression
    const char* expected;
  };
  for (const Case& c : {
           Case{"__OKD_BRIDGE__.invoke('echo')", "{}"},
           Case{"__OKD_BRIDGE__.invoke('echo', {a: [1, 'ş'], b: null})",
                R"({"a":[1,"ş"],"b":null})"},
           Case{"__OKD_BRIDGE__.invoke('echo', 5).catch(e => 'rejected: ' + e)",
                "\"rejected: invalid args for command `echo`: the arguments must be an object\""},
           Case{"__OKD_BRIDGE__.invoke('broken').catch(e => [typeof e, e])",
                R"(["string","Dosya açılamadı"])"},
           Case{"__OKD_BRIDGE__.invoke('absent').catch(e => e)", "\"Command absent not found\""},
       }) {
    EXPECT_EQ(json_text(page.eval(c.call)), c.expected) << c.call;
  }
}

// Handlers answer from worker threads; a handler that drops its resolver
// does not leave the page waiting for ever; the first answer wins.
class RawHandlerPage {
 public:
  explicit RawHandlerPage(fw::InvokeHandler handler) {
    auto context = PageOptions::default_context();
    context.assets = &quiet_store();
    fw::gtk::BackendOptions backend;
    backend.admission = [](std::string_view, const fw::Caller&) { return true; };
    app_ = GtkApp::create(std::move(context), std::move(handler), std::move(backend));
  }
  ~RawHandlerPage() { app_->shutdown(); }
  GtkApp& app() { return *app_; }

 private:
  std::shared_ptr<GtkApp> app_;
};

Result<Json> eval_in(GtkApp& app, const std::string& label, const std::string& expression) {
  // A harness-less evaluation for the raw application.
  struct Outcome {
    bool done = false;
    Result<Json> result = Failure{""};
  } outcome;
  std::string body = "return JSON.stringify(await (" + expression + "));";
  webkit_web_view_call_async_javascript_function(
      app.window(label)->web_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto& o = *static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                            result, &error);
        o.done = true;
        if (!v) {
          o.result = Failure{error->message};
          g_clear_error(&error);
          return;
        }
        char* text = jsc_value_to_string(v);
        o.result = Json::parse(text);
        g_free(text);
        g_object_unref(v);
      },
      &outcome);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!outcome.done && std::chrono::steady_clock::now() < deadline)
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  return outcome.result;
}

bool load(GtkApp& app, const std::string& label) {
  auto w = app.window(label);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (!webkit_web_view_is_loading(w->web_view()) && w->committed_url()) return true;
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(1ms);
  }
  return false;
}

TEST(CommandChannel, WorkerAnswersDroppedResolversAndTheFirstAnswer) {
  std::atomic<bool> on_worker{false};
  auto main_thread = std::this_thread::get_id();
  RawHandlerPage page([&](fw::InvokeMessage m) {
    EXPECT_EQ(std::this_thread::get_id(), main_thread);
    EXPECT_NE(m.app, nullptr);
    EXPECT_EQ(m.window ? m.window->label() : "", "main");
    if (m.name == "task") {
      m.app->runtime().spawn([m, &on_worker, main_thread] {
        on_worker = std::this_thread::get_id() != main_thread;
        m.resolver->resolve("from a worker");
        m.resolver->reject("too late");
      });
      return true;
    }
    if (m.name == "dropped") return true;  // takes the call, never answers
    if (m.name == "throws") throw 7;
    if (m.name == "ordered") {
      nlohmann::ordered_json answer;
      answer["ok"] = true;
      answer["origin"] = "http://a";
      answer["api_version"] = 1;
      m.resolver->resolve_ordered(answer);
      return true;
    }
    return false;
  });
  fw::WindowOptions w;
  w.label = "main";
  ASSERT_EQ(page.app().create_window(w).index(), 0u);
  ASSERT_TRUE(load(page.app(), "main"));
  EXPECT_EQ(json_text(eval_in(page.app(), "main", "__OKD_BRIDGE__.invoke('task')")),
            "\"from a worker\"");
  EXPECT_TRUE(on_worker);
  EXPECT_EQ(
      json_text(eval_in(page.app(), "main", "__OKD_BRIDGE__.invoke('dropped').catch(e => e)")),
      "\"Command dropped was not answered\"");
  EXPECT_EQ(json_text(eval_in(page.app(), "main", "__OKD_BRIDGE__.invoke('throws').catch(e => e)")),
            "\"unknown exception\"");
  // Json sorts keys; an ordered answer reaches the page in its own order.
  EXPECT_EQ(json_text(eval_in(page.app(), "main",
                              "__OKD_BRIDGE__.invoke('ordered').then(v => Object.keys(v).join())")),
            "\"ok,origin,api_version\"");
}

// --- Navigation ----------------------------------------------------------------

TEST(Navigation, EveryNavigationIsAskedAndADenialKeepsThePage) {
  LoopbackServer server(server_pages());
  std::vector<std::string> asked;
  PageOptions o = quiet_options();
  o.on_navigation = [&](const url::Url& target) {
    asked.push_back(target.href());
    return target.pathname() != "/inner" && target.pathname() != "/denied";
  };
  PageHarness page(o);
  ASSERT_EQ(page.open(), std::nullopt);
  EXPECT_EQ(asked, std::vector<std::string>{kLocalIndex});

  // Main frame: denied, the window stays.
  asked.clear();
  ASSERT_TRUE(is_ok(page.eval("location.href = '" + server.url("/denied") + "', 1")));
  ASSERT_TRUE(page.pump_until([&] { return !asked.empty(); }));
  ASSERT_TRUE(page.settle());
  EXPECT_EQ(asked, std::vector<std::string>{server.url("/denied")});
  EXPECT_EQ(page.committed_url(), kLocalIndex);
  EXPECT_TRUE(page.window()->navigate("not an address").has_value());

  // Subframes are asked too.
  asked.clear();
  ASSERT_EQ(page.navigate(server.url("/frame")), std::nullopt);
  ASSERT_TRUE(page.pump_until([&] { return asked.size() >= 2; }));
  EXPECT_EQ(asked, (std::vector<std::string>{server.url("/frame"), server.url("/inner")}));
  for (const auto& r : server.requests()) EXPECT_NE(r.target, "/inner");
}

TEST(Navigation, NewWindowsAreAskedAndOpenInTheSameWebview) {
  LoopbackServer server(server_pages());
  struct Case {
    const char* name;
    std::string open;  // page expression
    std::string target;
    bool allowed;
  };
  const std::string remote = server.url("/remote");
  for (const Case& c : {
           Case{"window.open", "window.open('" + remote + "')", remote, true},
           Case{"blank link",
                "Object.assign(document.createElement('a'), { href: '" + remote +
                    "', target: '_blank' }).click()",
                remote, true},
           Case{"denied window.open", "window.open('" + server.url("/denied") + "')",
                server.url("/denied"), false},
       }) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> asked;
    PageOptions o = quiet_options();
    o.on_navigation = [&](const url::Url& target) {
      asked.push_back(target.href());
      return target.pathname() != "/denied";
    };
    PageHarness page(o);
    ASSERT_EQ(page.open(), std::nullopt);
    // Without a user gesture WebKit would block the pop-up before asking.
    webkit_settings_set_javascript_can_open_windows_automatically(
        webkit_web_view_get_settings(page.web_view()), TRUE);
    ASSERT_TRUE(is_ok(page.eval("(" + c.open + ", 1)")));
    if (c.allowed) {
      ASSERT_TRUE(page.pump_until([&] { return page.committed_url() == c.target; }));
    } else {
      ASSERT_TRUE(page.pump_until(
          [&] { return std::find(asked.begin(), asked.end(), c.target) != asked.end(); }));
      ASSERT_TRUE(page.settle());
      EXPECT_EQ(page.committed_url(), kLocalIndex);
    }
    EXPECT_NE(std::find(asked.begin(), asked.end(), c.target), asked.end());
  }
}

// --- Browsing session ------------------------------------------------------------

// Values that the session's files hold once it has written them.
constexpr const char* kStore =
    "document.cookie = 'sid=okd-cookie-mark; max-age=86400; path=/'; "
    "localStorage.setItem('k', 'okd-storage-mark');";
constexpr const char* kRead = "({ cookie: document.cookie, item: localStorage.getItem('k') })";
constexpr const char* kStored = R"({"cookie":"sid=okd-cookie-mark","item":"okd-storage-mark"})";

// A server page in a webview whose session is kept in a folder of its own.
// Whether every WebKit process this test started has ended (a zombie not yet
// reaped counts as ended): a session's network process may still hold its
// databases for a while after the last view of it has gone.
bool webkit_children_ended() {
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // pid (comm) state ppid ...: comm may hold spaces, so read after its ')'.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || stat.find("(WebKit") == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == self && state != "Z") return false;
  }
  return true;
}

class BrowsingSession : public ::testing::Test {
 protected:
  BrowsingSession() { options_.session_dir = dir_.path(); }
  // Opens the server page in a new harness and stores a cookie and an item.
  void open_and_store(PageHarness& page) {
    ASSERT_EQ(page.open(server_.url("/remote")), std::nullopt);
    ASSERT_TRUE(is_ok(page.run(kStore)));
  }

  LoopbackServer server_{server_pages()};
  TempDir dir_;
  PageOptions options_ = quiet_options();
};

TEST_F(BrowsingSession, CookiesAndStorageSurviveARestart) {
  {
    PageHarness page(options_);
    ASSERT_NO_FATAL_FAILURE(open_and_store(page));
    // The session writes its files on its own schedule: wait until both
    // values are on disk.
    ASSERT_TRUE(page.pump_until(
        [&] {
          return written_under(dir_.path(), "okd-cookie-mark") &&
                 written_under(dir_.path(), "okd-storage-mark");
        },
        60s));
  }
  // The first session's processes let go of its files before the next
  // session opens them.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!webkit_children_ended() && std::chrono::steady_clock::now() < end)
    g_main_context_iteration(nullptr, FALSE), std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(webkit_children_ended());
  PageHarness again(options_);
  ASSERT_EQ(again.open(server_.url("/remote")), std::nullopt);
  EXPECT_EQ(json_text(again.eval(kRead)), kStored);
}

TEST_F(BrowsingSession, ClearingRemovesCookiesAndStorageThenReportsSuccess) {
  PageHarness page(options_);
  ASSERT_NO_FATAL_FAILURE(open_and_store(page));
  ASSERT_EQ(json_text(page.eval(kRead)), kStored);

  std::optional<std::optional<std::string>> outcome;
  auto main_thread = std::this_thread::get_id();
  bool on_main = false;
  page.window()->clear_browsing_data([&](std::optional<std::string> error) {
    on_main = std::this_thread::get_id() == main_thread;
    outcome = std::move(error);
  });
  ASSERT_TRUE(page.pump_until([&] { return outcome.has_value(); }));
  EXPECT_EQ(*outcome, std::nullopt);
  EXPECT_TRUE(on_main);
  ASSERT_EQ(page.navigate(server_.url("/remote")), std::nullopt);
  EXPECT_EQ(json_text(page.eval(kRead)), R"({"cookie":"","item":null})");
}

// --- Windows and the application handle --------------------------------------------

TEST(Windows, LabelsSizesAndClosing) {
  TempDir folder;
  PageOptions o = quiet_options();
  o.app_data_dir = folder.path() / "app";
  PageHarness page(o);
  ASSERT_EQ(page.open(), std::nullopt);
  auto& app = page.app();
  EXPECT_EQ(app.app_data_dir(), folder.path() / "app");
  EXPECT_EQ(app.get_window("main"), page.window());
  EXPECT_EQ(app.get_window("Main"), nullptr);

  fw::WindowOptions second;
  second.label = "second";
  second.title = "Orvane Keth";
  second.width = 900;
  second.height = 700;
  second.min_width = 640;
  second.min_height = 480;
  auto created = app.create_window(second);
  ASSERT_EQ(created.index(), 0u);
  auto window = app.window("second");
  int w = 0, h = 0;
  gtk_window_get_default_size(window->gtk_window(), &w, &h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(900, 700));
  gtk_widget_get_size_request(GTK_WIDGET(window->web_view()), &w, &h);
  EXPECT_EQ(std::make_pair(w, h), std::make_pair(640, 480));
  EXPECT_STREQ(gtk_window_get_title(window->gtk_window()), "Orvane Keth");

  auto duplicate = app.create_window(second);
  ASSERT_EQ(duplicate.index(), 1u);
  EXPECT_EQ(std::get<std::string>(duplicate), "a window with the label \"second\" already exists");

  window->close();
  ASSERT_TRUE(page.pump_until([&] { return app.get_window("second") == nullptr; }));
  EXPECT_EQ(window->committed_url(), std::nullopt);
  EXPECT_EQ(window->navigate(kLocalIndex), "the window \"second\" is closed");
  std::optional<std::optional<std::string>> cleared;
  window->clear_browsing_data([&](std::optional<std::string> e) { cleared = std::move(e); });
  ASSERT_TRUE(page.pump_until([&] { return cleared.has_value(); }));
  EXPECT_EQ(*cleared, "the window \"second\" is closed");
}

// A page that is left is not kept for going back: its web process would stay
// alive beside the next page's. Going back loads it anew (its script state
// is gone), and the view's settings say so.
TEST(Windows, ALeftPageIsNotKeptForGoingBack) {
  LoopbackServer server(server_pages());
  PageHarness page(quiet_options());
  ASSERT_EQ(page.open(), std::nullopt);
  EXPECT_FALSE(
      webkit_settings_get_enable_page_cache(webkit_web_view_get_settings(page.web_view())));
  ASSERT_TRUE(is_ok(page.eval("window.kept = 'yes', 0")));
  ASSERT_EQ(page.navigate(server.url("/remote")), std::nullopt);
  const int loads = page.finished_loads();
  webkit_web_view_go_back(page.web_view());
  ASSERT_TRUE(page.wait_for_loads(loads + 1));
  EXPECT_EQ(page.committed_url(), kLocalIndex);
  EXPECT_EQ(json_text(page.eval("typeof window.kept")), "\"undefined\"");
}

// Overlay scrollbars are animated and at times keep the whole page redrawing.
TEST(Windows, ScrollbarsAreClassicBars) {
  PageHarness page(quiet_options());
  gboolean overlay = TRUE;
  g_object_get(gtk_settings_get_default(), "gtk-overlay-scrolling", &overlay, nullptr);
  EXPECT_FALSE(overlay);
}

TEST(Windows, ReleasingTheApplicationClosesItsWindows) {
  auto context = PageOptions::default_context();
  context.assets = &quiet_store();
  auto app = GtkApp::create(std::move(context), nullptr, {});
  fw::WindowOptions options;
  options.label = "main";
  auto created = app->create_window(options);
  ASSERT_EQ(created.index(), 0u);
  auto window = app->window("main");
  ::GtkWindow* gtk_window = window->gtk_window();
  auto is_open = [gtk_window] {
    GListModel* open = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(open); ++i) {
      GObject* item = G_OBJECT(g_list_model_get_item(open, i));
      g_object_unref(item);
      if (item == G_OBJECT(gtk_window)) return true;
    }
    return false;
  };
  ASSERT_TRUE(is_open());
  app.reset();
  EXPECT_FALSE(is_open());
  EXPECT_TRUE(window->closed());
}

TEST(Windows, RunOnMainRunsQueuedWorkOnTheMainThread) {
  PageHarness page(quiet_options());
  auto main_thread = std::this_thread::get_id();
  std::atomic<bool> ran_on_main{false}, done{false};
  page.app().runtime().spawn([&] {
    page.app().run_on_main([&] {
      ran_on_main = std::this_thread::get_id() == main_thread;
      done = true;
    });
  });
  ASSERT_TRUE(page.pump_until([&] { return done.load(); }));
  EXPECT_TRUE(ran_on_main);
}

// Work handed to the main loop that throws is reported; the loop goes on and
// so does the program.
TEST(Windows, MainThreadWorkThatThrowsLeavesTheLoopRunning) {
  PageHarness page(quiet_options());
  ASSERT_EQ(page.open(), std::nullopt);
  bool cleared = false, later = false;
  ::testing::internal::CaptureStderr();
  page.app().run_on_main([] { throw std::runtime_error("broken work"); });
  page.window()->clear_browsing_data([&](std::optional<std::string>) {
    cleared = true;
    throw 7;
  });
  ASSERT_TRUE(page.pump_until([&] { return cleared; }));
  page.app().run_on_main([&] { later = true; });
  const bool ran_later = page.pump_until([&] { return later; });
  const std::string reported = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ran_later);
  EXPECT_NE(reported.find("main-thread work failed: broken work"), std::string::npos) << reported;
  EXPECT_EQ(json_text(page.eval("1 + 1")), "2");
}

TEST(Windows, TheDefaultIconIsRegisteredWithTheIconTheme) {
  ASSERT_TRUE(gtk_init_check());
  std::ifstream in(std::string(OKD_SOURCE_DIR) + "/icons/icon.png", std::ios::binary);
  std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(png.empty());
  ASSERT_TRUE(fw::gtk::register_default_icon(png, "okd-test-icon"));
  EXPECT_STREQ(gtk_window_get_default_icon_name(), "okd-test-icon");
  GtkIconTheme* theme = gtk_icon_theme_get_for_display(gdk_display_get_default());
  EXPECT_TRUE(gtk_icon_theme_has_icon(theme, "okd-test-icon"));
  // The theme finds it among the application's own icons, by its file.
  GtkIconPaintable* icon = gtk_icon_theme_lookup_icon(theme, "okd-test-icon", nullptr, 256, 1,
                                                      GTK_TEXT_DIR_NONE, GtkIconLookupFlags{});
  ASSERT_NE(icon, nullptr);
  GFile* file = gtk_icon_paintable_get_file(icon);
  ASSERT_NE(file, nullptr);
  char* uri = g_file_get_uri(file);
  EXPECT_STREQ(uri, "resource:///okd/window-icon/256x256/apps/okd-test-icon.png");
  g_free(uri);
  g_object_unref(file);
  g_object_unref(icon);
  gtk_window_set_default_icon_name(nullptr);
}

// The bundle holds the file at its path and lists each folder's child, as
// GResource reads it.
TEST(Windows, TheIconBundleIsReadByGResource) {
  const std::string bytes = "\x89PNG pretend image bytes";
  const std::string bundle = fw::gtk::resource_bundle("/okd/a/b/name.png", bytes);
  GBytes* data = g_bytes_new(bundle.data(), bundle.size());
  GError* error = nullptr;
  GResource* resource = g_resource_new_from_data(data, &error);
  g_bytes_unref(data);
  ASSERT_NE(resource, nullptr) << (error ? error->message : "");
  GBytes* found =
      g_resource_lookup_data(resource, "/okd/a/b/name.png", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  ASSERT_NE(found, nullptr);
  gsize size = 0;
  const auto* got = static_cast<const char*>(g_bytes_get_data(found, &size));
  EXPECT_EQ(std::string(got, size), bytes);
  g_bytes_unref(found);
  for (const auto& [folder, child] : std::vector<std::pair<const char*, const char*>>{
           {"/", "okd/"}, {"/okd/", "a/"}, {"/okd/a/", "b/"}, {"/okd/a/b/", "name.png"}}) {
    char** children =
        g_resource_enumerate_children(resource, folder, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    ASSERT_NE(children, nullptr) << folder;
    EXPECT_EQ(g_strv_length(children), 1u) << folder;
    EXPECT_STREQ(children[0], child) << folder;
    g_strfreev(children);
  }
  EXPECT_EQ(
      g_resource_lookup_data(resource, "/okd/a/name.png", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr),
      nullptr);
  g_resource_unref(resource);
}

// --- Build and run -----------------------------------------------------------------

// A setup step that throws ends the program as one that answers an error does.
TEST(BuildAndRun, ASetupStepThatThrowsIsAFailedSetup) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempDir folder;
  const auto home = folder.path();
  EXPECT_EXIT(
      {
        for (const char* v : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
          setenv(v, home.c_str(), 1);
        fw::AppContext context = PageOptions::default_context();
        context.config.identifier = "okd-setup-test";  // no application id: no session bus
        context.assets = &quiet_store();
        fw::AppBuilder builder;
        builder.setup([](fw::AppHandle) -> std::optional<std::string> {
          throw std::runtime_error("broken setup");
        });
        builder.build_and_run(std::move(context));
      },
      ::testing::ExitedWithCode(101),
      "error while running the application's setup step: broken setup");
}

// --- Folders -----------------------------------------------------------------------

TEST(Folders, XdgVariablesThenTheHomeFolder) {
  auto keep = [](const char* name) {
    const char* v = std::getenv(name);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  auto saved_home = keep("HOME");
  setenv("HOME", "/home/tester", 1);
  struct Base {
    const char* variable;
    std::optional<std::filesystem::path> (*get)();
    const char* fallback;
  };
  for (const Base& b : {Base{"XDG_CONFIG_HOME", fw::gtk::xdg_config_home, "/home/tester/.config"},
                        Base{"XDG_DATA_HOME", fw::gtk::xdg_data_home, "/home/tester/.local/share"},
                        Base{"XDG_CACHE_HOME", fw::gtk::xdg_cache_home, "/home/tester/.cache"}}) {
    auto saved = keep(b.variable);
    setenv(b.variable, "/srv/xdg", 1);
    EXPECT_EQ(b.get(), std::filesystem::path("/srv/xdg")) << b.variable;
    setenv(b.variable, "relative/xdg", 1);  // not absolute: ignored
    EXPECT_EQ(b.get(), std::filesystem::path(b.fallback)) << b.variable;
    setenv(b.variable, "", 1);
    EXPECT_EQ(b.get(), std::filesystem::path(b.fallback)) << b.variable;
    unsetenv(b.variable);
    EXPECT_EQ(b.get(), std::filesystem::path(b.fallback)) << b.variable;
    if (saved) setenv(b.variable, saved->c_str(), 1);
  }
  if (saved_home)
    setenv("HOME", saved_home->c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace
}  // namespace okd::testing::page
