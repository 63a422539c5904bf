#include "support/page/page_harness.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

#include "framework/gtk/backend.h"

namespace okd::testing::page {
namespace {

using Clock = std::chrono::steady_clock;

// Replaces the page's timers with a clock that only advance() moves. Runs
// before the page's scripts; Object.prototype may already be frozen, so
// only own properties of window and Date are replaced.
constexpr std::string_view kFakeTimers = R"JS((function () {
  "use strict";
  var now = 0, seq = 0, timers = new Map(), base = Date.now();
  function add(fn, ms, args, repeat) {
    var id = ++seq, delay = Math.max(0, Number(ms) || 0);
    timers.set(id, { fn: fn, at: now + delay, every: Math.max(1, delay), args: args, repeat: repeat });
    return id;
  }
  window.setTimeout = function (fn, ms) { return add(fn, ms, [].slice.call(arguments, 2), false); };
  window.setInterval = function (fn, ms) { return add(fn, ms, [].slice.call(arguments, 2), true); };
  window.clearTimeout = window.clearInterval = function (id) { timers.delete(id); };
  Date.now = function () { return base + now; };
  Object.defineProperty(window, "__okdTestClock", { value: Object.freeze({
    advance: function (ms) {
      var end = now + Math.max(0, Number(ms) || 0);
      for (;;) {
        var nextId = 0, next = null;
        timers.forEach(function (t, id) {
          if (t.at <= end && (!next || t.at < next.at)) { next = t; nextId = id; }
        });
        if (!next) break;
        now = next.at;
        if (next.repeat) next.at = now + next.every; else timers.delete(nextId);
        if (typeof next.fn === "function") next.fn.apply(window, next.args);
      }
      now = end;
      return timers.size;
    },
    now: function () { return now; }
  }) });
})();
)JS";

// Turns the main loop while it has something ready, at most limit times.
void drain_main_loop(int limit = 10000) {
  while (limit-- > 0 && g_main_context_pending(nullptr)) g_main_context_iteration(nullptr, FALSE);
}

bool safe_path(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.find('\\') != std::string_view::npos ||
      path.find('\0') != std::string_view::npos)
    return false;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

}  // namespace

std::filesystem::path connect_folder() {
  return std::filesystem::path(OKD_PAGE_HARNESS_SOURCE_DIR) / "connect";
}

std::optional<std::string> FolderAssetStore::get(std::string_view path) const {
  if (!safe_path(path)) return std::nullopt;
  std::ifstream in(folder_ / std::filesystem::path(path.substr(1)), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::optional<std::string> MapAssetStore::get(std::string_view path) const {
  auto it = files_.find(path);
  if (it == files_.end()) return std::nullopt;
  return it->second;
}

fw::AppContext PageOptions::default_context() {
  fw::AppContext context;
  context.config.product_name = "Orvane Keth";
  context.config.version = "0.3.15";
  context.config.identifier = "com.orvane.keth.desktop";
  context.config.content_security_policy = std::string(kPagePolicy);
  return context;
}

struct PageHarness::State {
  PageOptions options;
  std::unique_ptr<FolderAssetStore> folder_store;
  std::shared_ptr<fw::gtk::GtkApp> app;
  std::shared_ptr<fw::gtk::GtkWebviewWindow> window;
  int finished_loads = 0;
  std::optional<std::string> load_error;

  mutable std::mutex mutex;
  std::map<std::string, Script, std::less<>> scripts;
  std::vector<Call> calls;
  struct Held {
    std::string name;
    Answer answer;
    std::shared_ptr<fw::Resolver> resolver;
  };
  std::vector<Held> held;                            // oldest first
  std::vector<std::shared_ptr<fw::Resolver>> never;  // kept until the harness ends

  static void give(fw::Resolver& resolver, const Answer& answer) {
    if (answer.result)
      resolver.resolve(*answer.result);
    else if (answer.failure)
      resolver.reject(*answer.failure);
  }

  bool handle(fw::InvokeMessage message) {
    Script script;
    {
      std::lock_guard lock(mutex);
      Call call{message.name, message.args, "", ""};
      if (message.window) {
        call.page_url = message.window->committed_url().value_or("");
        call.window_label = message.window->label();
      }
      calls.push_back(std::move(call));
      auto it = scripts.find(message.name);
      if (it == scripts.end()) return false;
      script = it->second;
    }
    Answer answer = script(message.args);
    switch (answer.when) {
      case Answer::When::now:
        give(*message.resolver, answer);
        break;
      case Answer::When::released: {
        std::lock_guard lock(mutex);
        held.push_back({message.name, std::move(answer), message.resolver});
        break;
      }
      case Answer::When::never: {
        std::lock_guard lock(mutex);
        never.push_back(message.resolver);
        break;
      }
    }
    return true;
  }

  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
    if (event == WEBKIT_LOAD_FINISHED) ++static_cast<State*>(self)->finished_loads;
  }
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error,
                                 gpointer self) {
    static_cast<State*>(self)->load_error =
        std::string(uri ? uri : "") + ": " + (error ? error->message : "load failed");
    return FALSE;
  }
};

PageHarness::PageHarness(PageOptions options) : state_(std::make_shared<State>()) {
  if (!gtk_init_check())
    throw std::runtime_error("page tests need a display: run them under xvfb-run -a");
  auto& s = *state_;
  s.options = std::move(options);
  fw::AppContext context = s.options.context;
  if (!context.assets) {
    s.folder_store = std::make_unique<FolderAssetStore>(s.options.folder);
    context.assets = s.folder_store.get();
  }
  fw::gtk::BackendOptions backend;
  backend.app_data_dir = s.options.app_data_dir;
  if (s.options.session_dir) {
    backend.session_data_dir = *s.options.session_dir / "data";
    backend.session_cache_dir = *s.options.session_dir / "cache";
  }
  if (!s.options.enforce_acl)
    backend.admission = [](std::string_view, const fw::Caller& caller) {
      return caller.page_url && fw::is_local_url(*caller.page_url);
    };
  backend.workers = 2;
  std::weak_ptr<State> weak = state_;
  s.app = fw::gtk::GtkApp::create(
      std::move(context),
      [weak](fw::InvokeMessage message) {
        auto state = weak.lock();
        return state && state->handle(std::move(message));
      },
      std::move(backend));
}

PageHarness::~PageHarness() {
  auto& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    s.held.clear();
    s.never.clear();
  }
  s.window.reset();
  if (s.app) {
    s.app->shutdown();
    // Let WebKit hand out what it still owes (replies, finished loads)
    // before the application goes.
    drain_main_loop();
    s.app.reset();
  }
}

void PageHarness::answer(const std::string& name, Json value) {
  script(name, [value](const Json&) { return Answer::value(value); });
}

void PageHarness::fail(const std::string& name, std::string text) {
  script(name, [text](const Json&) { return Answer::error(text); });
}

void PageHarness::script(const std::string& name, Script script) {
  std::lock_guard lock(state_->mutex);
  state_->scripts[name] = std::move(script);
}

void PageHarness::unscript(const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->scripts.erase(name);
}

std::optional<std::string> PageHarness::open(const std::string& page,
                                             std::chrono::milliseconds timeout) {
  auto& s = *state_;
  if (s.window) return std::string("the harness has already opened its window");
  std::string init;
  if (s.options.fake_timers) init += kFakeTimers;
  init += s.options.init_script;

  fw::WindowOptions options;
  options.label = s.options.window_label;
  options.page = page;
  options.title = "page test";
  options.width = s.options.width;
  options.height = s.options.height;
  options.init_script = std::move(init);
  options.on_navigation = s.options.on_navigation;
  auto created = s.app->create_window(std::move(options));
  if (auto* error = std::get_if<std::string>(&created)) return *error;
  s.window = s.app->window(s.options.window_label);
  WebKitWebView* view = s.window->web_view();
  if (s.options.console_to_stdout)
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view),
                                                                TRUE);
  g_signal_connect(view, "load-changed", G_CALLBACK(State::on_load_changed), &s);
  g_signal_connect(view, "load-failed", G_CALLBACK(State::on_load_failed), &s);
  if (!wait_for_loads(1, timeout))
    return "the page " + page + " did not finish loading" +
           (s.load_error ? " (" + *s.load_error + ")" : std::string());
  return std::nullopt;
}

std::optional<std::string> PageHarness::navigate(const std::string& url,
                                                 std::chrono::milliseconds timeout) {
  auto& s = *state_;
  if (!s.window) return std::string("open() first");
  int before = s.finished_loads;
  if (auto error = s.window->navigate(url)) return error;
  if (!wait_for_loads(before + 1, timeout)) return "no load finished after navigating to " + url;
  return std::nullopt;
}

bool PageHarness::wait_for_loads(int count, std::chrono::milliseconds timeout) {
  return pump_until([&] { return state_->finished_loads >= count; }, timeout);
}

int PageHarness::finished_loads() const {
  return state_->finished_loads;
}

std::optional<std::string> PageHarness::committed_url() const {
  return state_->window ? state_->window->committed_url() : std::nullopt;
}

Result<Json> PageHarness::run(std::string_view body, std::chrono::milliseconds timeout) {
  auto& s = *state_;
  if (!s.window || !s.window->web_view()) return Failure{"no open page"};
  struct Outcome {
    bool done = false;
    Result<Json> result = Failure{""};
  };
  auto outcome = std::make_shared<Outcome>();
  std::string wrapped =
      "const __okdValue = await (async () => {\n" + std::string(body) +
      "\n})();\nreturn __okdValue === undefined ? null : JSON.stringify(__okdValue);";
  auto* keep = new std::shared_ptr<Outcome>(outcome);
  webkit_web_view_call_async_javascript_function(
      s.window->web_view(), wrapped.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Outcome>> out(static_cast<std::shared_ptr<Outcome>*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        auto& o = **out;
        o.done = true;
        if (!value) {
          o.result = Failure{error && error->message ? error->message : "script failed"};
          g_clear_error(&error);
          return;
        }
        if (jsc_value_is_string(value)) {
          char* text = jsc_value_to_string(value);
          Json parsed = Json::parse(text ? text : "null", nullptr, false);
          g_free(text);
          o.result = parsed.is_discarded() ? Result<Json>(Failure{"unparsable result"})
                                           : Result<Json>(std::move(parsed));
        } else {
          o.result = Json(nullptr);
        }
        g_object_unref(value);
      },
      keep);
  if (!pump_until([&] { return outcome->done; }, timeout))
    return Failure{"the script did not finish in time"};
  return outcome->result;
}

Result<Json> PageHarness::eval(std::string_view expression, std::chrono::milliseconds timeout) {
  return run("return (" + std::string(expression) + "\n);", timeout);
}

Result<Json> PageHarness::invoke(const std::string& name, const Json& args,
                                 std::chrono::milliseconds timeout) {
  std::string body = "const bridge = window[" + Json(std::string(fw::kBridgeGlobal)).dump() +
                     "];\n"
                     "if (!bridge) return { missing: true };\n"
                     "try { return { value: await bridge.invoke(" +
                     Json(name).dump() + ", " + args.dump() +
                     ") }; }\n"
                     "catch (e) { return { error: e, type: typeof e }; }";
  auto outcome = run(body, timeout);
  if (!is_ok(outcome)) return outcome;
  const Json& o = std::get<Json>(outcome);
  if (o.contains("missing")) return Failure{"the page has no command bridge"};
  if (o.contains("value")) return o["value"];
  if (o.value("type", "") != "string")
    return Failure{"the bridge rejected with a " + o.value("type", std::string("?")) +
                   " instead of a string"};
  return Failure{o["error"].get<std::string>()};
}

bool PageHarness::wait_for(std::string_view condition, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  std::string expression = "!!(" + std::string(condition) + ")";
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    auto v = eval(expression, left);
    if (!is_ok(v)) return false;
    if (std::get<Json>(v) == true) return true;
    // The condition may change without any event here (a page timer), so
    // it is asked again after a short turn of the main loop.
    auto next = std::min(Clock::now() + 20ms, deadline);
    pump_until([&] { return Clock::now() >= next; }, 1s);
  }
}

std::vector<Call> PageHarness::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

std::vector<Call> PageHarness::calls_of(std::string_view name) const {
  std::lock_guard lock(state_->mutex);
  std::vector<Call> out;
  for (const auto& c : state_->calls)
    if (c.name == name) out.push_back(c);
  return out;
}

bool PageHarness::wait_for_call(std::string_view name, size_t count,
                                std::chrono::milliseconds timeout) {
  return pump_until([&] { return calls_of(name).size() >= count; }, timeout);
}

void PageHarness::clear_calls() {
  std::lock_guard lock(state_->mutex);
  state_->calls.clear();
}

size_t PageHarness::held(std::string_view name) const {
  std::lock_guard lock(state_->mutex);
  size_t n = 0;
  for (const auto& h : state_->held)
    if (h.name == name) ++n;
  return n;
}

bool PageHarness::release(std::string_view name) {
  State::Held h;
  {
    std::lock_guard lock(state_->mutex);
    auto it = std::find_if(state_->held.begin(), state_->held.end(),
                           [&](const State::Held& x) { return x.name == name; });
    if (it == state_->held.end()) return false;
    h = std::move(*it);
    state_->held.erase(it);
  }
  State::give(*h.resolver, h.answer);
  return true;
}

// One quiet round trip: the bridge hands answers and calls between its two
// worlds as posted messages, so the script waits behind two posted messages
// of its own, first behind an answer already posted, then behind a call that
// the answer's handler posted in turn.
constexpr std::string_view kQuietTurn = R"JS(
for (let i = 0; i < 2; ++i) {
  await new Promise(resolve => {
    const tag = "okd-settle-" + Math.random();
    const seen = e => {
      if (e.source === window && e.data === tag) {
        window.removeEventListener("message", seen);
        resolve();
      }
    };
    window.addEventListener("message", seen);
    window.postMessage(tag, "*");
  });
}
return 0;)JS";

bool PageHarness::settle(std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // Replies go to the page in order with the round trips that follow them:
  // once every ready reply is out, a round trip comes back only after the
  // page has handled them, and a command it sent in reply has been recorded
  // by then. Two quiet round trips in a row end the wait.
  size_t seen = calls().size();
  for (int quiet = 0; quiet < 2;) {
    drain_main_loop();
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0 || !is_ok(run(kQuietTurn, left))) return false;
    size_t now = calls().size();
    quiet = now == seen ? quiet + 1 : 0;
    seen = now;
  }
  return true;
}

bool PageHarness::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = Clock::now() + timeout;
  // Each turn blocks until the main loop has something to dispatch, so an
  // answer from the page is taken the moment it arrives. The ticker wakes the
  // loop now and then for conditions that change outside it (the clock, other
  // threads) and for the deadline.
  const guint ticker = g_timeout_add(
      10, [](gpointer) { return gboolean(G_SOURCE_CONTINUE); }, nullptr);
  bool met = true;
  while (!done()) {
    if (Clock::now() >= deadline) {
      met = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(ticker);
  return met;
}

Result<Json> PageHarness::advance(std::chrono::milliseconds duration) {
  if (!state_->options.fake_timers) return Failure{"advance() needs PageOptions::fake_timers"};
  return eval("window.__okdTestClock.advance(" + std::to_string(duration.count()) + ")");
}

WebKitWebView* PageHarness::web_view() const {
  return state_->window ? state_->window->web_view() : nullptr;
}

fw::gtk::GtkApp& PageHarness::app() const {
  return *state_->app;
}

std::shared_ptr<fw::gtk::GtkWebviewWindow> PageHarness::window() const {
  return state_->window;
}

void PageHarness::close() {
  if (state_->window) state_->window->close();
}

}  // namespace okd::testing::page
