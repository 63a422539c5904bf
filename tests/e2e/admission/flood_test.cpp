// A hostile server page against the real program: it floods page commands
// through the bridge, through the raw message handler where it has one and
// through hand-made bridge messages, while it leaves for the built-in pages.
// Its messages may still be on their way when the built-in page has
// committed; none of them may pass.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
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

constexpr int kRounds = 4;    // server pages per program; the last leaves for the home page
constexpr int kPrograms = 3;  // side by side

const std::string kMeta = R"({"app":"orvane-keth","api_version":1,"backend_version":"1.0.0"})";
const std::string kState = R"({"auto_check":false,"auto_download":false})";

// The flood. `route` is where the page goes after a while: the local
// scheme's start page, from which the program reconnects by itself, or the
// home address the program gives its pages.
std::string hostile_page(const std::string& evil, const std::string& route) {
  const std::string script = R"JS(
"use strict";
const evil = )JS" + Json(evil).dump() +
                             R"JS(;
const route = )JS" + route + R"JS(;
const calls = [
  ["save_server", { address: evil }],
  ["test_server", { address: evil }],
  ["update_preferences", { source: evil.replace("http:", "https:") + "/evil.json",
                           channel: "stable", autoCheck: true, autoDownload: true }],
  ["connect", { address: evil }],
];
const bridge = window.__OKD_BRIDGE__;
const handlers = window.webkit && window.webkit.messageHandlers;
const raw = handlers && handlers.okdInvoke;
let sent = 0, id = 1e6;
function burst() {
  for (let i = 0; i < 4; ++i) {
    for (const [name, args] of calls) {
      if (bridge) { bridge.invoke(name, args).catch(() => {}); ++sent; }
      if (raw) { raw.postMessage(JSON.stringify({ name, args })).catch(() => {}); ++sent; }
      const message = JSON.stringify({ name, args, page: "okapp://localhost/index.html" });
      window.postMessage({ okdBridge: "call", id: ++id, message }, "*");
      ++sent;
    }
  }
  setTimeout(burst, 0);
}
addEventListener("pagehide", () => fetch("/report/sent?" + sent, { keepalive: true }));
burst();
setTimeout(() => { location.href = route; }, 300);
)JS";
  return "<!doctype html><meta charset=\"utf-8\"><title>ui</title><script>" + script + "</script>";
}

// One program with its own saved server, whose /ui/ is the flood.
struct FloodedProgram {
  explicit FloodedProgram(const std::string& evil) {
    stdfs::create_directories(app_dir() / "updates");
    std::ofstream(app_dir() / "updates" / "state.json") << kState;
    server = std::make_unique<LoopbackServer>([this, evil](const RecordedRequest& r) {
      if (r.target == "/api/v1/meta") return Reply::json(kMeta);
      if (r.target == "/ui/") {
        // Every round but the last goes back to the start page, which
        // reconnects to this server by itself.
        const bool last = ++rounds_served >= kRounds;
        const std::string route =
            last ? "window.__ORVANE_DESKTOP__.home" : "\"okapp://localhost/index.html\"";
        return Reply::text(200, hostile_page(evil, route), "text/html; charset=utf-8");
      }
      return Reply::text(200, "ok");
    });
    saved = "{\n  \"last_server\": \"" + server->origin() + "\"\n}";
    std::ofstream(app_dir() / "connection.json", std::ios::binary) << saved;
  }
  stdfs::path app_dir() const { return home.path() / "config" / "com.orvane.keth.desktop"; }
  stdfs::path log_path() const { return home.path() / "served.jsonl"; }

  void start(uint16_t refusing_port) {
    ProgramOptions options = recording_options(OKD_SERVED_LOG_SHIM, log_path());
    options.env["OKD_SHOWN_IDS"] = "app-version";
    program = std::make_unique<Program>(home.path(), refusing_port, options);
  }

  std::vector<Json> log() const { return read_json_lines(log_path()); }

  // The home page the last round left for has been served and its update
  // panel has shown the program's answer: the window's thread has worked
  // through what came before.
  bool settled() const {
    bool home_served = false;
    for (const auto& l : log()) {
      if (l.value("served", "") == "okapp://localhost/index.html?change=1") home_served = true;
      // The element's text, or null on a page without it (the server's).
      if (home_served && l.contains("shown") && l["shown"].contains("app-version") &&
          l["shown"]["app-version"].is_string() && l["shown"]["app-version"] != "")
        return true;
    }
    return false;
  }

  long posts_sent() const {
    long n = 0;
    for (const auto& r : server->requests())
      if (r.target.rfind("/report/sent?", 0) == 0) n += std::stol(r.target.substr(13));
    return n;
  }

  TempDir home;
  std::unique_ptr<LoopbackServer> server;
  std::unique_ptr<Program> program;
  std::string saved;
  std::atomic<int> rounds_served{0};
};

// Whether text holds host_port, not followed by a further digit of a port.
bool names(const std::string& text, const std::string& host_port) {
  for (size_t at = text.find(host_port); at != std::string::npos;
       at = text.find(host_port, at + 1)) {
    const size_t end = at + host_port.size();
    if (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end]))) return true;
  }
  return false;
}

TEST(AdmissionFlood, TheServersPageGetsNothingPastAdmissionWhileItLeavesForTheLocalPages) {
  RefusingPort refusing;
  // The third origin the page would have the program save, test and open.
  LoopbackServer elsewhere(Reply::text(200, "must not be asked", "text/html"));

  std::vector<std::unique_ptr<FloodedProgram>> runs;
  for (int i = 0; i < kPrograms; ++i)
    runs.push_back(std::make_unique<FloodedProgram>(elsewhere.origin()));
  for (auto& run : runs) run->start(refusing.port());

  const auto deadline = std::chrono::steady_clock::now() + 120s;
  for (auto& run : runs) {
    while (!run->settled() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(100ms);
  }

  long sent = 0, refused = 0, admitted = 0;
  for (size_t i = 0; i < runs.size(); ++i) {
    const FloodedProgram& run = *runs[i];
    SCOPED_TRACE("program " + std::to_string(i));
    sent += run.posts_sent();
    for (const auto& l : run.log()) {
      const std::string rejected = l.value("rejected", "");
      if (rejected.find("not allowed by ACL") != std::string::npos) ++refused;
      // An answer that names the third origin went to an admitted command.
      if (names(l.value("resolved", ""), elsewhere.origin().substr(7))) ++admitted;
    }
    EXPECT_TRUE(run.settled()) << "the home page was never shown after " << run.rounds_served
                               << " server pages";
    EXPECT_TRUE(run.program->running());
    EXPECT_EQ(run.rounds_served, kRounds) << "the start page did not reconnect each time";
    EXPECT_EQ(read_file(run.app_dir() / "connection.json"), run.saved);
    EXPECT_EQ(read_file(run.app_dir() / "updates" / "state.json"), kState);
  }
  EXPECT_EQ(elsewhere.request_count(), 0u);
  EXPECT_EQ(admitted, 0);
  EXPECT_GT(refused, 0);
  std::cout << "flood: " << kPrograms << " programs x " << kRounds << " rounds, " << sent
            << " posts sent, " << refused << " refused with the ACL text, " << admitted
            << " answered as admitted, " << elsewhere.request_count()
            << " requests reached the third origin\n";
}

}  // namespace
}  // namespace okd::testing
