// Prints how long one large bridge message holds up the program's main loop:
// the longest gap between the ticks of a 1 ms timer on the main loop while a
// built-in page sends a command whose arguments hold `size` bytes of text and
// waits for its answer, next to the same figure for a small message.
//   xvfb-run -a bench/bridge/bench_bridge_stall [MiB ...]   (default 64)
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "framework/gtk/bridge_text.h"
#include "ping_page.h"
#include "support/page/page_harness.h"

using namespace okd::testing::page;

namespace {

struct Ticker {
  gint64 last = 0;
  gint64 longest = 0;
  guint source = 0;

  void start() {
    last = g_get_monotonic_time();
    longest = 0;
    source = g_timeout_add(1, &Ticker::tick, this);
  }
  // Microseconds.
  gint64 stop() {
    g_source_remove(source);
    return std::max(longest, g_get_monotonic_time() - last);
  }
  static gboolean tick(gpointer self) {
    auto* t = static_cast<Ticker*>(self);
    const gint64 now = g_get_monotonic_time();
    t->longest = std::max(t->longest, now - t->last);
    t->last = now;
    return G_SOURCE_CONTINUE;
  }
};

struct Figure {
  double stall_ms = 0;
  std::string answer;
};

// The program's own check, for a message that came past the page's script:
// taking a string of `bytes` characters out of a script context, refused by
// its length and, for comparison, copied as it was before the bound.
void program_side(size_t bytes) {
  JSCContext* js = jsc_context_new();
  const std::string code = "'x'.repeat(" + std::to_string(bytes) + ")";
  JSCValue* value = jsc_context_evaluate(js, code.c_str(), -1);
  for (size_t limit : {okd::fw::kBridgeMessageMaxLength, bytes}) {
    const gint64 t0 = g_get_monotonic_time();
    const bool taken = okd::fw::gtk::take_bridge_text(value, limit).has_value();
    const double ms = (g_get_monotonic_time() - t0) / 1000.0;
    std::printf("program side, %zu characters, %-8s %9.3f ms\n", bytes,
                taken ? "copied:" : "refused:", ms);
  }
  g_object_unref(value);
  g_object_unref(js);
}

// The page builds the text before the timer starts, so only the send and its
// answer are timed.
Figure send(PageHarness& page, size_t bytes) {
  auto made = page.run("window.__pad = 'x'.repeat(" + std::to_string(bytes) + "); return 1;",
                       std::chrono::seconds(60));
  if (!okd::is_ok(made)) return {-1, okd::failure_text(made)};
  Ticker ticker;
  ticker.start();
  auto r = page.run(
      "try { return await window.__OKD_BRIDGE__.invoke('ping', { pad: window.__pad }); }"
      " catch (e) { return String(e); } finally { window.__pad = null; }",
      std::chrono::seconds(120));
  Figure f{ticker.stop() / 1000.0, okd::is_ok(r) ? std::get<Json>(r).dump() : okd::failure_text(r)};
  if (f.answer.size() > 60) f.answer = f.answer.substr(0, 60) + "...";
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<double> sizes_mib;
  for (int i = 1; i < argc; ++i) sizes_mib.push_back(std::atof(argv[i]));
  if (sizes_mib.empty()) sizes_mib.push_back(64);

  MapAssetStore store;
  const auto opened = okd::bench::open_ping_page(store, "bench_bridge_stall");
  if (!opened) return 1;
  PageHarness& page = *opened;
  send(page, 16);  // warm-up
  std::vector<std::pair<std::string, size_t>> runs{{"16 bytes", 16}};
  for (double mib : sizes_mib)
    runs.emplace_back(std::to_string(mib).substr(0, std::to_string(mib).find('.') + 2) + " MiB",
                      static_cast<size_t>(mib * 1024 * 1024));
  for (const auto& [label, bytes] : runs) {
    std::vector<double> stalls;
    std::string answer;
    for (int i = 0; i < 3; ++i) {
      Figure f = send(page, bytes);
      stalls.push_back(f.stall_ms);
      answer = f.answer;
    }
    std::sort(stalls.begin(), stalls.end());
    std::printf("%-12s longest main-loop gap %9.1f ms (median of 3)  answer: %s\n", label.c_str(),
                stalls[1], answer.c_str());
  }
  for (double mib : sizes_mib) program_side(static_cast<size_t>(mib * 1024 * 1024));
  return 0;
}
