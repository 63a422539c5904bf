// Two copies of the real program on the same application folder, each saving
// its own servers (and update preferences) through the connection page's
// bridge in a loop, while this process reads the files they write: no read
// may meet an empty, partial or mixed file, and a save answered as done is
// whole on disk when the answer is given.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/net/loopback_server.h"
#include "support/program/program.h"

namespace okd::testing {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr int kRounds = 300;  // saves per copy
const std::string kState = R"({"auto_check":false,"auto_download":false})";

std::string written_form(const std::string& origin) {
  return "{\n  \"last_server\": \"" + origin + "\"\n}";
}

// The loop each copy runs in its connection page: every round one save of
// the next of its addresses and one change of preferences to the next of its
// sources. Answers the counts of outcomes as JSON.
std::string loop_script(const std::vector<std::string>& addresses,
                        const std::vector<std::string>& sources) {
  return "const addresses = " + Json(addresses).dump() +
         ";\nconst sources = " + Json(sources).dump() +
         ";\nconst rounds = " + std::to_string(kRounds) + R"JS(;
const bridge = window.__OKD_BRIDGE__;
const out = { saved: 0, save_failures: {}, preferences: 0, preference_failures: {},
              started: Date.now() };
const count = (table, e) => { const t = String(e && e.message || e); table[t] = (table[t] || 0) + 1; };
for (let i = 0; i < rounds; ++i) {
  try {
    await bridge.invoke("save_server", { address: addresses[i % addresses.length] });
    ++out.saved;
  } catch (e) { count(out.save_failures, e); }
  try {
    await bridge.invoke("update_preferences", { source: sources[i % sources.length],
        channel: "stable", autoCheck: false, autoDownload: false });
    ++out.preferences;
  } catch (e) { count(out.preference_failures, e); }
}
out.ended = Date.now();
return JSON.stringify(out);
)JS";
}

// One copy: its own home (so that WebKit's own stores are its own) with the
// application folder shared through XDG_CONFIG_HOME.
struct Copy {
  Copy(const stdfs::path& config, std::vector<std::string> ports) {
    for (const auto& port : ports) {
      addresses.push_back("127.0.0.1:" + port);
      origins.push_back("http://127.0.0.1:" + port);
      sources.push_back("https://127.0.0.1:" + port + "/stable.json");
    }
    options.env["LD_PRELOAD"] = OKD_PAGE_SCRIPT_SHIM;
    options.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
    options.env["OKD_PAGE_LOG"] = log_path().string();
    options.env["OKD_PAGE_SCRIPT"] = loop_script(addresses, sources);
    options.env["XDG_CONFIG_HOME"] = config.string();
    options.env["OKD_WATCHED_FILES"] =
        (config / "com.orvane.keth.desktop" / "connection.json").string();
  }
  stdfs::path log_path() const { return home.path() / "page.jsonl"; }
  std::vector<Json> log() const { return read_json_lines(log_path()); }
  std::optional<Json> result() const {
    for (const auto& l : log())
      if (l.contains("result")) return Json::parse(l["result"].get<std::string>(), nullptr, false);
    return std::nullopt;
  }

  TempDir home;
  std::vector<std::string> addresses, origins, sources;
  ProgramOptions options;
  std::unique_ptr<Program> program;
};

// What the reader met in one file.
struct Reads {
  long total = 0, missing = 0, empty = 0, foreign = 0;
  std::map<std::string, long> foreign_examples;
  void add_foreign(const std::string& bytes) {
    ++foreign;
    if (foreign_examples.size() < 5) ++foreign_examples[bytes.substr(0, 80)];
  }
};

std::ostream& operator<<(std::ostream& os, const Reads& r) {
  os << r.total << " reads, " << r.empty << " empty, " << r.foreign << " not a written form, "
     << r.missing << " missing after it existed";
  for (const auto& [bytes, n] : r.foreign_examples) os << "\n  e.g. " << Json(bytes).dump();
  return os;
}

TEST(TwoCopies, SaveServersAndPreferencesWholeWhileAThirdProcessReads) {
  TempDir shared;
  const stdfs::path config = shared.path() / "config";
  const stdfs::path app_dir = config / "com.orvane.keth.desktop";
  stdfs::create_directories(app_dir / "updates");
  // No background check: it would only go to the refusing proxy.
  std::ofstream(app_dir / "updates" / "state.json") << kState;
  const stdfs::path connection = app_dir / "connection.json";
  const stdfs::path state = app_dir / "updates" / "state.json";

  RefusingPort refusing;
  std::vector<std::unique_ptr<Copy>> copies;
  copies.push_back(std::make_unique<Copy>(config, std::vector<std::string>{"7101", "7102"}));
  copies.push_back(std::make_unique<Copy>(config, std::vector<std::string>{"7201", "7202"}));
  std::set<std::string> connection_forms, sources;
  for (const auto& copy : copies) {
    for (const auto& o : copy->origins) connection_forms.insert(written_form(o));
    for (const auto& s : copy->sources) sources.insert(s);
  }

  Reads connection_reads, state_reads;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    bool connection_seen = false;
    while (!stop) {
      std::ifstream in(connection, std::ios::binary);
      ++connection_reads.total;
      if (!in) {
        if (connection_seen) ++connection_reads.missing;
      } else {
        connection_seen = true;
        const std::string bytes = read_file(connection);
        if (bytes.empty())
          ++connection_reads.empty;
        else if (!connection_forms.count(bytes))
          connection_reads.add_foreign(bytes);
      }
      const std::string bytes = read_file(state);
      ++state_reads.total;
      if (bytes.empty()) {
        ++state_reads.empty;
        continue;
      }
      const Json parsed = Json::parse(bytes, nullptr, false);
      const bool whole =
          parsed.is_object() && (!parsed.contains("source") ||
                                 (parsed["source"].is_string() && sources.count(parsed["source"])));
      if (!whole) state_reads.add_foreign(bytes);
    }
  });

  for (auto& copy : copies)
    copy->program = std::make_unique<Program>(copy->home.path(), refusing.port(), copy->options);
  const auto deadline = std::chrono::steady_clock::now() + 240s;
  for (auto& copy : copies) {
    while (!copy->result() && copy->program->running() &&
           std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100ms);
  }
  stop = true;
  reader.join();

  long saved = 0, failed = 0, answered_not_whole = 0;
  for (size_t i = 0; i < copies.size(); ++i) {
    const Copy& copy = *copies[i];
    SCOPED_TRACE("copy " + std::to_string(i));
    const auto result = copy.result();
    ASSERT_TRUE(result && result->is_object()) << "the loop never ended";
    saved += (*result)["saved"].get<long>();
    for (const auto& [text, n] : (*result)["save_failures"].items()) failed += n.get<long>();
    EXPECT_EQ((*result)["saved"], kRounds) << result->dump();
    EXPECT_EQ((*result)["preferences"], kRounds) << result->dump();
    // At the moment each successful save was answered, the file was whole.
    for (const auto& l : copy.log()) {
      if (!l.contains("resolved")) continue;
      const Json value = Json::parse(l["resolved"].get<std::string>(), nullptr, false);
      if (!value.is_string()) continue;
      const std::string origin = value;
      if (std::find(copy.origins.begin(), copy.origins.end(), origin) == copy.origins.end())
        continue;
      const Json& on_disk = l["files"][connection.string()];
      if (!on_disk.is_string() || !connection_forms.count(on_disk.get<std::string>()))
        ++answered_not_whole;
    }
    EXPECT_TRUE(copy.program->running());
  }
  // The loops ran at the same time (the wall clock is the one both copies read).
  const Json first = *copies[0]->result(), second = *copies[1]->result();
  EXPECT_LT(first["started"].get<double>(), second["ended"].get<double>());
  EXPECT_LT(second["started"].get<double>(), first["ended"].get<double>());
  EXPECT_EQ(answered_not_whole, 0);
  EXPECT_EQ(connection_reads.empty + connection_reads.foreign + connection_reads.missing, 0)
      << connection_reads;
  EXPECT_EQ(state_reads.empty + state_reads.foreign, 0) << state_reads;
  std::cout << "two copies x " << kRounds << " saves: " << saved << " saved, " << failed
            << " failed, " << answered_not_whole << " answered while the file was not whole\n"
            << "connection.json: " << connection_reads << "\nstate.json: " << state_reads << "\n";
}

}  // namespace
}  // namespace okd::testing
