// Page tests: a real page in a real WebKitWebView (under Xvfb), served by the
// framework's GTK backend on the local origin with the page policy header,
// talking to a scripted command handler instead of the program's router.
//
//   using namespace okd::testing::page;
//   PageHarness page;                                  // serves the connect/ folder
//   page.answer("load_saved", {{"last_server", nullptr}});
//   page.fail("test_server", "Sunucuya bağlanılamadı");
//   page.script("save_server", [](const Json& args) {
//     return Answer::value(args.at("address"));
//   });
//   ASSERT_EQ(page.open("index.html?change=1"), std::nullopt);
//   ASSERT_TRUE(page.wait_for("document.querySelector('#status').textContent !== ''"));
//   EXPECT_EQ(page.calls_of("load_saved").size(), 1u);
//   auto text = page.eval("document.querySelector('#status').textContent");
//   EXPECT_EQ(std::get<Json>(text), "Sunucuya bağlanılamadı");
//
// Everything runs on the test's thread: the harness turns the GLib main loop
// only inside its own calls (open, eval, wait_for, settle, ...). Scripted
// answers are given from the main loop, so a page sees them only while the
// test waits in one of those calls.
//
// An answer can be held: the call is recorded and its promise stays pending
// until the test calls release(), so a test looks at the page while a
// command runs for as long as it likes, and no wall clock is involved:
//   page.script("test_server", [](const Json&) { return Answer::value(meta).held(); });
//   ... click, wait_for_call("test_server"), look at the busy page ...
//   page.release("test_server");
//
// Timers: by default the page's timers run in real time (wait_for).
// With PageOptions::fake_timers the page's setTimeout, setInterval,
// clearTimeout, clearInterval and Date.now are replaced, before any page
// script, by a clock that stands still until advance() moves it; advance()
// fires every due timer in order, synchronously, and then returns (promise
// continuations and command answers follow when the harness next turns the
// main loop, for example in wait_for). `new Date()` and performance.now() keep
// real time.
//
// Needs a display (Xvfb: the test suite runs under xvfb-run; by hand use
// `xvfb-run -a`). The constructor throws std::runtime_error without one.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "framework/assets.h"
#include "framework/context.h"
#include "platform/result.h"

typedef struct _WebKitWebView WebKitWebView;

namespace okd::fw::gtk {
class GtkApp;
class GtkWebviewWindow;
}  // namespace okd::fw::gtk

namespace okd::testing::page {

using Json = nlohmann::json;
using namespace std::chrono_literals;

// The page policy of the built-in pages, as the program serves them.
inline constexpr std::string_view kPagePolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data:; connect-src ipc: http://okd.localhost";

// The connect/ folder of the source tree.
std::filesystem::path connect_folder();

// Files of a folder on disk as an asset store: "/index.html" is
// folder/index.html. Paths with "." or ".." segments or a backslash find
// nothing. Read on every lookup, so a test may change files between loads.
class FolderAssetStore : public fw::AssetStore {
 public:
  explicit FolderAssetStore(std::filesystem::path folder) : folder_(std::move(folder)) {}
  std::optional<std::string> get(std::string_view path) const override;

 private:
  std::filesystem::path folder_;
};

// A map of paths to contents, for pages written inside a test.
class MapAssetStore : public fw::AssetStore {
 public:
  MapAssetStore() = default;
  explicit MapAssetStore(std::map<std::string, std::string, std::less<>> files)
      : files_(std::move(files)) {}
  MapAssetStore& add(std::string path, std::string content) {
    files_[std::move(path)] = std::move(content);
    return *this;
  }
  std::optional<std::string> get(std::string_view path) const override;

 private:
  std::map<std::string, std::string, std::less<>> files_;
};

// What a scripted command answers: a JSON value or a failure text, given at
// once or held until the test releases it.
struct Answer {
  enum class When { now, released, never };
  std::optional<Json> result;
  std::optional<std::string> failure;
  When when = When::now;

  static Answer value(Json v) { return Answer{std::move(v), std::nullopt}; }
  static Answer error(std::string text) { return Answer{std::nullopt, std::move(text)}; }
  // Never answers; the page's promise stays pending until the harness ends.
  static Answer never() { return Answer{std::nullopt, std::nullopt, When::never}; }
  // The same answer, kept until PageHarness::release() gives it.
  Answer held() const {
    Answer a = *this;
    a.when = When::released;
    return a;
  }
};

// A scripted command: given the page's argument object, what it answers.
using Script = std::function<Answer(const Json& args)>;

// One command that passed admission and reached the scripted handler.
struct Call {
  std::string name;
  Json args;             // the argument object as the page sent it ({} when none)
  std::string page_url;  // the committed address of the calling page
  std::string window_label;
};

struct PageOptions {
  // The context the page runs under. The default has the program's identity
  // and page policy, no pages and an empty access table. Pages come from
  // context.assets when set, else from `folder`.
  fw::AppContext context = default_context();
  std::filesystem::path folder = connect_folder();

  // By default every command from a local page (the local scheme or the
  // local asset host) is admitted, so that tests need not write grants; with
  // enforce_acl the table in context.acl decides, as in the program.
  bool enforce_acl = false;

  std::string window_label = "main";
  int width = 1024;
  int height = 700;
  // Runs at document start in the main frame after the framework's script,
  // before the page's own (as the program's start-up script does).
  std::string init_script;
  // Replace the page's timers by a clock that advance() moves.
  bool fake_timers = false;
  // Decides every navigation; null allows all.
  fw::NavigationHandler on_navigation;
  // A persistent browsing session in this folder (data/ and cache/ under it);
  // nothing for an ephemeral one.
  std::optional<std::filesystem::path> session_dir;
  // Answered by App::app_data_dir().
  std::optional<std::filesystem::path> app_data_dir;
  // Copies the page's console messages to standard output.
  bool console_to_stdout = false;

  static fw::AppContext default_context();
};

class PageHarness {
 public:
  explicit PageHarness(PageOptions options = {});
  ~PageHarness();
  PageHarness(const PageHarness&) = delete;
  PageHarness& operator=(const PageHarness&) = delete;

  // --- Scripted commands (may change at any time, also after open) -------
  void answer(const std::string& name, Json value);      // answers value at once
  void fail(const std::string& name, std::string text);  // fails with text at once
  void script(const std::string& name, Script script);   // answers what script says
  void unscript(const std::string& name);                // the command is then "not found" again
  // A command without a script is not taken by the handler, so the page gets
  // the framework's "Command <name> not found".

  // --- Loading -------------------------------------------------------------
  // Opens the window on page: a built-in page with its query
  // ("index.html?change=1") or an absolute address, and waits until the load
  // has finished. Nothing on success, else what went wrong. Once per harness.
  std::optional<std::string> open(const std::string& page = "index.html",
                                  std::chrono::milliseconds timeout = 20s);
  // Navigates the open window as program code would (the navigation handler
  // decides) and waits for the next load to finish.
  std::optional<std::string> navigate(const std::string& url,
                                      std::chrono::milliseconds timeout = 20s);
  // Waits until the number of finished loads reaches count.
  bool wait_for_loads(int count, std::chrono::milliseconds timeout = 20s);
  int finished_loads() const;
  // The address committed in the main frame, as admission sees it.
  std::optional<std::string> committed_url() const;

  // --- Script ------------------------------------------------------------
  // The value of a JavaScript expression in the page's main frame, as JSON
  // (a promise is awaited; undefined becomes null), or the exception's text.
  Result<Json> eval(std::string_view expression, std::chrono::milliseconds timeout = 10s);
  // Runs a function body ("const a = 1; return a + 1;"), awaiting a promise.
  Result<Json> run(std::string_view body, std::chrono::milliseconds timeout = 10s);
  // Calls the page's command bridge: the answer, or the rejection text. A
  // rejection that is not a plain string is reported as a failure naming its
  // type.
  Result<Json> invoke(const std::string& name, const Json& args = Json::object(),
                      std::chrono::milliseconds timeout = 10s);
  // Polls a JavaScript condition (every 20 ms, turning the main loop in
  // between) until it is truthy; false on time-out or when it throws.
  bool wait_for(std::string_view condition, std::chrono::milliseconds timeout = 10s);

  // --- Calls -------------------------------------------------------------
  std::vector<Call> calls() const;
  std::vector<Call> calls_of(std::string_view name) const;
  bool wait_for_call(std::string_view name, size_t count = 1,
                     std::chrono::milliseconds timeout = 10s);
  void clear_calls();

  // --- Held answers --------------------------------------------------------
  // How many calls of name wait for their held answer.
  size_t held(std::string_view name) const;
  // Gives the oldest held answer of name to its call; false when none waits.
  // The page sees it the next time the harness turns the main loop.
  bool release(std::string_view name);

  // --- Main loop and timers ----------------------------------------------
  // Waits until the page is quiet: every answer given so far has reached it
  // and the page has sent no further command in reply (each round trip to
  // the page is queued behind the answers sent before it). A command that a
  // page should not send would have been recorded by then. Page timers are
  // not waited for: with fake_timers they move only with advance(). False
  // when the page stays busy until timeout or a round trip fails.
  bool settle(std::chrono::milliseconds timeout = 20s);
  // Turns the main loop until done() is true; false on time-out.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);
  // Fake timers only: moves the page clock forward, firing due timers in
  // order; answers how many timers are still pending.
  Result<Json> advance(std::chrono::milliseconds duration);

  // --- Escape hatches ----------------------------------------------------
  WebKitWebView* web_view() const;
  fw::gtk::GtkApp& app() const;
  std::shared_ptr<fw::gtk::GtkWebviewWindow> window() const;
  // Closes the window as its close button would.
  void close();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace okd::testing::page
