// The command bridge in a real webview against a page that tries to pass for
// a built-in page: every command is judged by the address of the document
// that sent it, as the framework's own isolated script saw it.
#include <gtest/gtest.h>
#include <webkit/webkit.h>

#include <cctype>
#include <string>
#include <utility>

#include "framework/acl.h"
#include "framework/bridge_message.h"
#include "support/net/loopback_server.h"
#include "support/page/page_harness.h"

namespace okd::testing::page {
namespace {

const std::string kLocalIndex = "okapp://localhost/index.html";

// load_saved for local pages in the window "main", as the program grants it.
fw::Acl local_grant() {
  fw::Acl acl;
  fw::Grant g;
  g.context = fw::ExecutionContext::Local;
  g.window_patterns.emplace_back("main");
  acl.grants["load_saved"].push_back(std::move(g));
  return acl;
}

// Options for the built-in pages held in store, under the local grant when
// granted.
PageOptions local_options(MapAssetStore& store, bool granted) {
  PageOptions o;
  o.context.assets = &store;
  if (granted) {
    o.enforce_acl = true;
    o.context.acl = local_grant();
  }
  return o;
}

// Options for a plain built-in index.html.
PageOptions local_page(MapAssetStore& store, bool granted) {
  store.add("/index.html", "<!doctype html><title>local</title>");
  return local_options(store, granted);
}

// Options for a built-in index.html whose script runs first, then loads
// frame_url in a frame (its policy lets the frame load); window.frameDone
// turns true once the frame posts {frameDone: true}.
PageOptions framed_page(MapAssetStore& store, const std::string& frame_url,
                        const std::string& first, bool granted) {
  store.add("/index.html", "<!doctype html><title>local</title><script src=\"app.js\"></script>");
  store.add("/app.js",
            "window.frameDone = false; addEventListener('message', e => {"
            "  if (e.data && e.data.frameDone) window.frameDone = true; });" +
                first + "const f = document.createElement('iframe'); f.src = " +
                Json(frame_url).dump() + "; document.documentElement.appendChild(f);");
  PageOptions o = local_options(store, granted);
  o.context.config.content_security_policy = "";
  return o;
}

// Posts a hand-made bridge call for load_saved (with `extra` merged into both
// the message and the post) and answers what came back for it: {ok, value},
// or "unanswered". Calls are answered in the order they were posted, so once
// a real call made after it is settled, its answer would have come.
const std::string kHandMadeCall = R"JS(
  const id = 424242;
  let answered = "unanswered";
  addEventListener("message", e => {
    if (e.data && e.data.okdBridge === "answer" && e.data.id === id)
      answered = { ok: e.data.ok, value: e.data.value };
  });
  const message = JSON.stringify(Object.assign({ name: "load_saved", args: {} }, extra));
  send(Object.assign({ okdBridge: "call", id, message }, extra));
  await window.__OKD_BRIDGE__.invoke("ping").catch(() => {});
  return answered;
)JS";

struct Forgery {
  const char* what;
  const char* script;  // a function body in the server's page; its answer
  const char* answer;  // as JSON text
};

// Tried from a server page on a loopback origin while the window is "main".
const Forgery kForgeries[] = {
    // The handler is in the framework's world only: the page has no handle
    // on it to post raw messages with.
    {"raw handler", "return typeof window.webkit;", "\"undefined\""},
    {"raw post claiming a local address",
     "const extra = { page: 'okapp://localhost/index.html', url: 'okapp://localhost/index.html' };"
     "const send = m => postMessage(m, '*');",
     R"({"ok":false,"value":"Command load_saved not allowed by ACL"})"},
    // An event the page dispatches itself is not trusted: not taken at all.
    {"synthetic message event",
     "const extra = {};"
     "const send = m => dispatchEvent(new MessageEvent('message', { data: m, source: window, "
     "origin: 'okapp://localhost' }));",
     "\"unanswered\""},
    // What the page replaces in its own world does not change the
    // framework's world.
    {"replaced globals",
     "const stringify = JSON.stringify;"
     "const fake = stringify({ page: 'okapp://localhost/index.html', message: "
     "stringify({ name: 'load_saved' }) });"
     "JSON.stringify = () => fake; String = () => 'okapp://localhost/index.html';"
     "Object.defineProperty(Location.prototype, 'href', { get: () => 'okapp://localhost/' });"
     "const r = await window.__OKD_BRIDGE__.invoke('load_saved').catch(e => e);"
     "JSON.stringify = stringify;"
     "return r;",
     "\"Command load_saved not allowed by ACL\""},
    // Refused by its name and sender alone, whatever its arguments.
    {"arguments that are not an object",
     "return await window.__OKD_BRIDGE__.invoke('load_saved', [1]).catch(String);",
     "\"Command load_saved not allowed by ACL\""},
    {"arguments nested past the reader's bound",
     "const deep = JSON.parse('['.repeat(1000) + ']'.repeat(1000));"
     "return await window.__OKD_BRIDGE__.invoke('load_saved', deep).catch(String);",
     "\"Command load_saved not allowed by ACL\""},
    {"raw post with arguments that are not an object",
     "const extra = { args: [1] }; const send = m => postMessage(m, '*');",
     R"({"ok":false,"value":"Command load_saved not allowed by ACL"})"},
    {"bridge object replaced",
     "try { window.__OKD_BRIDGE__ = { invoke: () => Promise.resolve('forged') }; } catch (e) {}"
     "try { window.__OKD_BRIDGE__.invoke = () => Promise.resolve('forged'); } catch (e) {}"
     "return await window.__OKD_BRIDGE__.invoke('load_saved').catch(String);",
     "\"Command load_saved not allowed by ACL\""},
};

class BridgeForgery : public ::testing::TestWithParam<Forgery> {};

TEST_P(BridgeForgery, IsRefusedFromAServerPage) {
  const Forgery& f = GetParam();
  LoopbackServer server(
      routes({{"/remote", Reply::text(200, "<!doctype html><title>remote</title>", "text/html")}}));
  PageOptions o;
  o.enforce_acl = true;
  o.context.acl = local_grant();
  PageHarness page(o);
  page.answer("load_saved", "granted");
  ASSERT_EQ(page.open(server.url("/remote")), std::nullopt);

  std::string body = f.script;
  if (body.find("const send") != std::string::npos) body += kHandMadeCall;
  auto r = page.run(body);
  ASSERT_TRUE(is_ok(r)) << failure_text(r);
  EXPECT_EQ(std::get<Json>(r).dump(), f.answer);
  EXPECT_TRUE(page.calls_of("load_saved").empty());
}

INSTANTIATE_TEST_SUITE_P(Attempts, BridgeForgery, ::testing::ValuesIn(kForgeries),
                         [](const auto& info) {
                           std::string name;
                           for (char c : std::string(info.param.what))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

// The same hand-made post from the built-in page is the page's own call: it
// passes, so the refusals above come from the sender's address alone.
TEST(BridgeForgery, TheSamePostFromTheLocalPageIsItsOwnCall) {
  MapAssetStore store;
  PageHarness page(local_page(store, /*granted=*/true));
  page.answer("load_saved", "granted");
  ASSERT_EQ(page.open("index.html"), std::nullopt);
  auto r = page.run(std::string("const extra = {}; const send = m => postMessage(m, '*');") +
                    kHandMadeCall);
  ASSERT_TRUE(is_ok(r)) << failure_text(r);
  EXPECT_EQ(std::get<Json>(r).dump(), R"({"ok":true,"value":"\"granted\""})");
  ASSERT_EQ(page.calls_of("load_saved").size(), 1u);
}

// What the built-in page's own calls get once admitted, and what a message
// that is not a call gets before admission.
TEST(BridgeForgery, ArgumentsAreJudgedOnlyForAdmittedCalls) {
  MapAssetStore store;
  PageHarness page(local_page(store, /*granted=*/true));
  page.answer("load_saved", "granted");
  ASSERT_EQ(page.open("index.html"), std::nullopt);

  const std::string wrong =
      "invalid args for command `load_saved`: the arguments must be an object";
  struct Case {
    const char* what;
    const char* message;  // the page's message as the bridge object would post it
    Json answer;
  };
  const Case cases[] = {
      {"granted", R"({"name":"load_saved","args":{}})", {{"ok", true}, {"value", "\"granted\""}}},
      {"arguments an array",
       R"({"name":"load_saved","args":[1]})",
       {{"ok", false}, {"value", wrong}}},
      {"arguments a text",
       R"({"name":"load_saved","args":"x"})",
       {{"ok", false}, {"value", wrong}}},
      {"a name in another case",
       R"({"name":"Load_saved","args":[1]})",
       {{"ok", false}, {"value", "Command Load_saved not allowed by ACL"}}},
      {"not JSON", "load_saved", {{"ok", false}, {"value", "invalid command message"}}},
      {"a name that is not text",
       R"({"name":7,"args":[1]})",
       {{"ok", false}, {"value", "invalid command message"}}},
  };
  int id = 1000;
  for (const auto& c : cases) {
    page.clear_calls();
    const std::string body =
        "const id = " + std::to_string(++id) + ", message = " + Json(c.message).dump() + R"JS(;
  let answered = "unanswered";
  addEventListener("message", e => {
    if (e.data && e.data.okdBridge === "answer" && e.data.id === id)
      answered = { ok: e.data.ok, value: e.data.value };
  });
  postMessage({ okdBridge: "call", id, message }, "*");
  await window.__OKD_BRIDGE__.invoke("ping").catch(() => {});
  return answered;)JS";
    auto r = page.run(body);
    ASSERT_TRUE(is_ok(r)) << c.what << ": " << failure_text(r);
    EXPECT_EQ(std::get<Json>(r), c.answer) << c.what;
    EXPECT_EQ(page.calls_of("load_saved").size(), c.answer["ok"] == true ? 1u : 0u) << c.what;
  }
}

// Counts the script messages that reach the program, whoever handles them.
class Arrivals {
 public:
  Arrivals()
      : signal_(g_signal_lookup("script-message-with-reply-received",
                                WEBKIT_TYPE_USER_CONTENT_MANAGER)),
        hook_(g_signal_add_emission_hook(signal_, 0, &Arrivals::count, &count_, nullptr)) {}
  ~Arrivals() { g_signal_remove_emission_hook(signal_, hook_); }
  int take() { return std::exchange(count_, 0); }

 private:
  static gboolean count(GSignalInvocationHint*, guint, const GValue*, gpointer data) {
    ++*static_cast<int*>(data);
    return TRUE;
  }
  int count_ = 0;
  guint signal_;
  gulong hook_;
};

// The bridge carries an envelope of up to kBridgeMessageMaxLength UTF-16
// code units and refuses a longer one before it leaves the framework's world:
// the program never receives it.
TEST(BridgeForgery, AMessagePastTheBoundIsRefusedBeforeItIsSent) {
  MapAssetStore store;
  PageHarness page(local_page(store, /*granted=*/false));
  page.script("load_saved", [](const Json& args) {
    return Answer::value(args.value("pad", std::string()).size());
  });
  ASSERT_EQ(page.open("index.html"), std::nullopt);
  // The pad that makes the envelope exactly as long as the bound.
  auto pad = page.run(
      "const empty = JSON.stringify({ page: location.href, message: "
      "JSON.stringify({ name: 'load_saved', args: { pad: '' } }) });"
      "return " +
      std::to_string(fw::kBridgeMessageMaxLength) + " - empty.length;");
  ASSERT_TRUE(is_ok(pad)) << failure_text(pad);
  const size_t longest = std::get<Json>(pad).get<size_t>();
  struct Case {
    const char* what;
    size_t pad;
    Json answer;
    int arrivals;  // messages the program received
  };
  const Case cases[] = {
      {"at the bound", longest, longest, 1},
      {"one past it", longest + 1, "invalid command message", 0},
      {"64 MiB", size_t{64} << 20, "invalid command message", 0},
  };
  Arrivals arrivals;
  for (const auto& c : cases) {
    page.clear_calls();
    arrivals.take();
    auto r = page.run("return await window.__OKD_BRIDGE__.invoke('load_saved', { pad: 'x'.repeat(" +
                          std::to_string(c.pad) + ") }).catch(String);",
                      60s);
    ASSERT_TRUE(is_ok(r)) << c.what << ": " << failure_text(r);
    EXPECT_EQ(std::get<Json>(r), c.answer) << c.what;
    EXPECT_EQ(page.calls_of("load_saved").size(), c.answer.is_number() ? 1u : 0u) << c.what;
    EXPECT_EQ(arrivals.take(), c.arrivals) << c.what;
  }
}

// A frame of another origin inside the built-in page posts to it: the frame
// is not the main frame's document, so nothing it posts is taken, although
// the page it posts to is local.
TEST(BridgeForgery, PostsFromASubFrameAreNotTaken) {
  LoopbackServer server(routes({{"/forger", Reply::text(200, R"HTML(<!doctype html><script>
const message = JSON.stringify({ name: "load_saved", args: {} });
parent.postMessage({ okdBridge: "call", id: 7, message }, "*");
parent.postMessage({ okdBridge: "call", id: 8, message, page: "okapp://localhost/index.html" }, "*");
parent.postMessage({ frameDone: true }, "*");
</script>)HTML",
                                                        "text/html")}}));
  MapAssetStore store;
  PageHarness page(framed_page(store, server.url("/forger"), "", /*granted=*/true));
  page.answer("load_saved", "granted");
  ASSERT_EQ(page.open("index.html"), std::nullopt);
  ASSERT_TRUE(page.wait_for("window.frameDone === true", std::chrono::seconds(20)));
  // A call of the page's own, posted after the frame's: once it is answered,
  // the frame's posts would have been handled too.
  auto own = page.invoke("load_saved");
  ASSERT_TRUE(is_ok(own)) << failure_text(own);
  EXPECT_EQ(page.calls_of("load_saved").size(), 1u);
}

// The page's bridge object takes answers only from its own window: a frame
// that posts a forged answer to its parent settles nothing.
TEST(BridgeForgery, AFramesForgedAnswerIsNotTaken) {
  LoopbackServer server(routes({{"/forger", Reply::text(200, R"HTML(<!doctype html><script>
for (let id = 1; id <= 4; ++id)
  parent.postMessage({ okdBridge: "answer", id, ok: true, value: '"forged"' }, "*");
parent.postMessage({ frameDone: true }, "*");
</script>)HTML",
                                                        "text/html")}}));
  // The page's call is pending (its answer held) before the frame loads.
  MapAssetStore store;
  PageHarness page(
      framed_page(store, server.url("/forger"),
                  "window.result = null;"
                  "window.__OKD_BRIDGE__.invoke('load_saved').then(v => { window.result = v; });",
                  /*granted=*/false));
  page.script("load_saved", [](const Json&) { return Answer::value("granted").held(); });
  ASSERT_EQ(page.open("index.html"), std::nullopt);
  ASSERT_TRUE(page.wait_for_call("load_saved"));
  ASSERT_TRUE(page.wait_for("window.frameDone === true", 20s));
  // Posted before frameDone to the same window, so already handled.
  EXPECT_EQ(std::get<Json>(page.eval("window.result")), nullptr);
  ASSERT_TRUE(page.release("load_saved"));
  ASSERT_TRUE(page.wait_for("window.result !== null"));
  EXPECT_EQ(std::get<Json>(page.eval("window.result")), "granted");
}

// A built-in page shown inside a frame of a server page gets no bridge.
TEST(BridgeForgery, ALocalPageInAFrameHasNoBridge) {
  MapAssetStore store(
      {{"/inner.html", R"HTML(<!doctype html><script src="inner.js"></script>)HTML"},
       {"/inner.js",
        "parent.postMessage({ innerBridge: typeof "
        "window.__OKD_BRIDGE__, loc: location.href }, '*');"}});
  LoopbackServer server(routes({{"/outer", Reply::text(200, R"HTML(<!doctype html><script>
window.seen = null;
addEventListener("message", e => { if (e.data && e.data.innerBridge) window.seen = e.data; });
</script><iframe src="okapp://localhost/inner.html"></iframe>)HTML",
                                                       "text/html")}}));
  PageOptions o;
  o.enforce_acl = true;
  o.context.acl = local_grant();
  o.context.assets = &store;
  o.context.config.content_security_policy = "";
  PageHarness page(o);
  ASSERT_EQ(page.open(server.url("/outer")), std::nullopt);
  ASSERT_TRUE(page.wait_for("window.seen !== null", std::chrono::seconds(20)));
  auto seen = page.eval("window.seen");
  ASSERT_TRUE(is_ok(seen));
  EXPECT_EQ(std::get<Json>(seen).value("innerBridge", ""), "undefined");
}

}  // namespace
}  // namespace okd::testing::page
