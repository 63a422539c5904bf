// Prints the time per command round trip through the bridge of a real
// webview, one call after another and many calls at once, as the median of
// several runs in one page.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "ping_page.h"
#include "support/page/page_harness.h"

using namespace okd::testing::page;

namespace {

// Microseconds per call for `calls` calls of ping, sequential or all at once.
double per_call_us(PageHarness& page, int calls, bool parallel) {
  const std::string body =
      "const n = " + std::to_string(calls) +
      ";"
      "const b = window.__OKD_BRIDGE__;"
      "const t0 = performance.now();" +
      (parallel
           ? std::string("await Promise.all(Array.from({ length: n }, () => b.invoke('ping')));")
           : std::string("for (let i = 0; i < n; ++i) await b.invoke('ping');")) +
      "return (performance.now() - t0) * 1000 / n;";
  auto r = page.run(body, std::chrono::seconds(120));
  if (!okd::is_ok(r)) {
    std::fprintf(stderr, "bench_bridge: %s\n", okd::failure_text(r).c_str());
    return -1;
  }
  return std::get<Json>(r).get<double>();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  MapAssetStore store;
  const auto opened = okd::bench::open_ping_page(store, "bench_bridge");
  if (!opened) return 1;
  PageHarness& page = *opened;
  per_call_us(page, 200, false);  // warm-up
  for (bool parallel : {false, true}) {
    std::vector<double> runs;
    for (int i = 0; i < 7; ++i) runs.push_back(per_call_us(page, 2000, parallel));
    std::printf("%-28s %8.1f us per call (median of %zu runs of 2000)\n",
                parallel ? "2000 calls at once:" : "one call after another:", median(runs),
                runs.size());
  }
  return 0;
}
