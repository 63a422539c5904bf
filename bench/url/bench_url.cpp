// Parsing speed over every input of the WPT URL data, with each entry's base.
#include <benchmark/benchmark.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/url/url.h"

namespace {

struct Input {
  std::string text;
  std::optional<okd::url::Url> base;
};

const std::vector<Input>& inputs() {
  static const std::vector<Input> all = [] {
    std::vector<Input> out;
    std::ifstream file(OKD_TEST_DATA_DIR "/urltestdata.json");
    for (const auto& entry : nlohmann::json::parse(file)) {
      if (!entry.is_object()) continue;
      Input in{entry.at("input").get<std::string>(), std::nullopt};
      if (entry.contains("base") && entry.at("base").is_string())
        in.base = okd::url::parse(entry.at("base").get<std::string>());
      out.push_back(std::move(in));
    }
    return out;
  }();
  return all;
}

void report(benchmark::State& state) {
  state.counters["inputs/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * inputs().size()), benchmark::Counter::kIsRate);
}

void BM_ParseWptInputs(benchmark::State& state) {
  const auto& all = inputs();
  for (auto _ : state) {
    for (const auto& in : all) {
      auto url = okd::url::parse(in.text, in.base ? &*in.base : nullptr);
      benchmark::DoNotOptimize(url);
    }
  }
  report(state);
}
BENCHMARK(BM_ParseWptInputs);

void BM_ParseAndSerializeWptInputs(benchmark::State& state) {
  const auto& all = inputs();
  for (auto _ : state) {
    for (const auto& in : all) {
      auto url = okd::url::parse(in.text, in.base ? &*in.base : nullptr);
      if (url) {
        auto href = url->href();
        benchmark::DoNotOptimize(href);
      }
    }
  }
  report(state);
}
BENCHMARK(BM_ParseAndSerializeWptInputs);

}  // namespace

BENCHMARK_MAIN();
