// The real program against loopback servers: reconnecting to the saved
// server at start, what the server's pages see and may do.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/context.h"
#include "support/disk_text.h"
#include "support/net/loopback_server.h"
#include "support/program/program.h"

namespace okd::testing {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

const std::vector<std::string> kCommands = {
    "test_server",          "save_server",        "connect",
    "load_saved",           "tailscale_info",     "helper_available",
    "run_tailscale_helper", "update_check",       "update_download",
    "update_install",       "update_preferences", "update_status"};

// The server's interface: reports what it sees back to its own server, then
// tries to leave for another loopback origin and reports whether it stayed.
std::string ui_page(const std::string& elsewhere) {
  return R"HTML(<!doctype html><html><head><meta charset="utf-8"><title>ui</title></head><body>
<script>
"use strict";
const commands = )HTML" +
         Json(kCommands).dump() + R"HTML(;
function report(kind, data) {
  return fetch("/report/" + kind + "?" + encodeURIComponent(JSON.stringify(data)));
}
(async () => {
  const d = window.__ORVANE_DESKTOP__;
  const seen = { present: d !== undefined };
  if (d) {
    seen.frozen = Object.isFrozen(d);
    seen.keys = Object.keys(d).sort();
    seen.home = d.home; seen.version = d.version; seen.build = d.build;
    seen.externalOAuth = d.externalOAuth;
    try { d.home = "x"; } catch (e) {}
    seen.home_after_write = d.home;
    seen.writable_global = Object.getOwnPropertyDescriptor(window, "__ORVANE_DESKTOP__").writable;
  }
  const bridge = window.__OKD_BRIDGE__;
  seen.bridge = bridge !== undefined;
  seen.answers = {};
  for (const name of commands.concat(["core:app:version"])) {
    try {
      const value = await bridge.invoke(name, { address: location.host, action: "status" });
      seen.answers[name] = { resolved: value };
    } catch (e) {
      seen.answers[name] = { rejected: String(e) };
    }
  }
  // Refused by name and page alone, whatever the arguments hold.
  seen.array_answers = {};
  for (const name of commands) {
    seen.array_answers[name] = await bridge.invoke(name, [1]).then(
        value => ({ resolved: value }), e => ({ rejected: String(e) }));
  }
  seen.oversized = await bridge.invoke("load_saved", { pad: "x".repeat(64 << 20) }).then(
      value => ({ resolved: value }), e => ({ rejected: String(e) }));
  await report("seen", seen);
  location.href = ")HTML" +
         elsewhere + R"HTML(";
  setTimeout(() => report("stayed", { href: location.href }), 1500);
})();
</script></body></html>)HTML";
}

class ProgramTest : public ::testing::Test {
 protected:
  stdfs::path app_dir() const { return home_.path() / "config" / "com.orvane.keth.desktop"; }
  void save(const std::string& bytes) {
    stdfs::create_directories(app_dir() / "updates");
    std::ofstream(app_dir() / "connection.json", std::ios::binary) << bytes;
    // No background update check: it would only go to the refusing proxy.
    std::ofstream(app_dir() / "updates" / "state.json")
        << R"({"auto_check": false, "auto_download": false})";
  }
  // The first request from the from-th on whose target starts with prefix,
  // within timeout.
  std::optional<RecordedRequest> wait_for_target(const LoopbackServer& server,
                                                 const std::string& prefix,
                                                 std::chrono::milliseconds timeout = 60s,
                                                 size_t from = 0) {
    auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto all = server.requests();
      for (size_t k = from; k < all.size(); ++k)
        if (all[k].target.rfind(prefix, 0) == 0) return all[k];
      if (std::chrono::steady_clock::now() > end) return std::nullopt;
      server.wait_for_requests(all.size() + 1, 200ms);
    }
  }
  // The program with the recording shim preloaded: every answer it gives a
  // page's command is a line of log().
  ProgramOptions recorded() const { return recording_options(OKD_SERVED_LOG_SHIM, log_path()); }
  stdfs::path log_path() const { return home_.path() / "answers.jsonl"; }
  std::vector<Json> log() const { return read_json_lines(log_path()); }
  std::vector<std::string> targets(const LoopbackServer& server) {
    std::vector<std::string> out;
    for (const auto& r : server.requests()) out.push_back(r.target);
    return out;
  }

  TempDir home_;
  RefusingPort refusing_;
};

Json report_of(const RecordedRequest& r) {
  auto q = r.target.find('?');
  return Json::parse(percent_decode(r.target.substr(q + 1)));
}

TEST_F(ProgramTest, ReconnectsToTheSavedServerAndItsPagesGetNoCommands) {
  LoopbackServer elsewhere(Reply::text(200, "must not be asked", "text/html"));
  const std::string meta = R"({"app":"orvane-keth","api_version":1,"backend_version":"9.9.9"})";
  const std::string page = ui_page(elsewhere.url("/ui/"));
  LoopbackServer server([&](const RecordedRequest& r) {
    if (r.target == "/api/v1/meta") return Reply::json(meta);
    if (r.target == "/ui/") return Reply::text(200, page, "text/html; charset=utf-8");
    if (r.target.rfind("/report/", 0) == 0) return Reply::text(200, "ok");
    return Reply::text(404, "not found");
  });
  // Saved in a form the program never writes, so that the rewrite shows.
  save(R"({"last_server": ")" + server.origin() + R"("})");

  Program program(home_.path(), refusing_.port());
  auto seen_request = wait_for_target(server, "/report/seen");
  ASSERT_TRUE(seen_request) << "requests: " << Json(targets(server)).dump();
  auto stayed_request = wait_for_target(server, "/report/stayed", 20s);
  ASSERT_TRUE(program.running());

  // It tested, saved and connected by itself, in that order.
  auto t = targets(server);
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[0], "/api/v1/meta");
  EXPECT_EQ(t[1], "/ui/");
  EXPECT_EQ(read_file(app_dir() / "connection.json"),
            "{\n  \"last_server\": \"" + server.origin() + "\"\n}");

  Json seen = report_of(*seen_request);
  EXPECT_EQ(seen["present"], true);
  EXPECT_EQ(seen["frozen"], true);
  EXPECT_EQ(seen["keys"], Json({"build", "externalOAuth", "home", "version"}));
  EXPECT_EQ(seen["home"], "http://" + std::string(fw::kLocalAssetHost) + "/index.html?change=1");
  EXPECT_EQ(seen["home_after_write"], seen["home"]);
  EXPECT_EQ(seen["version"], "0.3.15");
  EXPECT_EQ(seen["build"], 3015);
  EXPECT_EQ(seen["externalOAuth"], true);

  // Every command is refused by access control before it runs.
  for (const auto& name : kCommands)
    EXPECT_EQ(seen["answers"][name],
              Json({{"rejected", "Command " + name + " not allowed by ACL"}}))
        << name;
  EXPECT_EQ(seen["answers"]["core:app:version"],
            Json({{"rejected", "Command core:app:version not allowed by ACL"}}));
  for (const auto& name : kCommands)
    EXPECT_EQ(seen["array_answers"][name],
              Json({{"rejected", "Command " + name + " not allowed by ACL"}}))
        << name;
  // A message longer than the bridge carries is refused before anything else.
  EXPECT_EQ(seen["oversized"], Json({{"rejected", "invalid command message"}}));
  // Nothing the commands would have done happened: no second test, no save.
  EXPECT_EQ(std::count(t.begin(), t.end(), "/api/v1/meta"), 1);

  // The way to another origin is closed; that server hears nothing.
  ASSERT_TRUE(stayed_request) << "requests: " << Json(targets(server)).dump();
  EXPECT_EQ(report_of(*stayed_request)["href"], server.url("/ui/"));
  EXPECT_EQ(elsewhere.connection_count(), 0u);
}

TEST_F(ProgramTest, ServerOfAnotherInterfaceVersionIsNeverAskedForItsInterface) {
  LoopbackServer server([](const RecordedRequest& r) {
    if (r.target == "/api/v1/meta")
      return Reply::json(R"({"app":"orvane-keth","api_version":2,"backend_version":"2.0.0"})");
    return Reply::text(200, "<!doctype html><p>ui</p>", "text/html");
  });
  const std::string saved = R"({"last_server": ")" + server.origin() + R"("})";
  save(saved);

  Program program(home_.path(), refusing_.port(), recorded());
  ASSERT_TRUE(wait_for_target(server, "/api/v1/meta"));
  // The page has handled the test's answer once it has gone on to two more
  // polls of the update panel (answered at once, so logged as they arrive):
  // a save or a connect following the answer would have come before them.
  // A save's answer (the origin) or a second request ends the wait early.
  const std::string save_answer = Json(server.origin()).dump();
  auto handled = [&](const std::vector<std::string>& answers) {
    auto mismatch = std::find_if(answers.begin(), answers.end(), [](const std::string& a) {
      return a.find("Sürüm uyumsuz") != std::string::npos;
    });
    return std::count_if(mismatch, answers.end(),
                         [](const std::string& a) {
                           return a.find("\"build\":3015") != std::string::npos;
                         }) >= 2 ||
           std::count(answers.begin(), answers.end(), save_answer) > 0 ||
           server.request_count() > 1;
  };
  const auto end = std::chrono::steady_clock::now() + 60s;
  std::vector<std::string> seen;
  for (;;) {
    seen.clear();
    for (const Json& line : log())
      if (line.contains("resolved")) seen.push_back(line["resolved"].get<std::string>());
    if (handled(seen)) break;
    ASSERT_LT(std::chrono::steady_clock::now(), end) << Json(seen).dump(1);
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(program.running());
  EXPECT_EQ(std::count(seen.begin(), seen.end(), save_answer), 0) << Json(seen).dump(1);
  EXPECT_EQ(targets(server), std::vector<std::string>{"/api/v1/meta"});
  EXPECT_EQ(read_file(app_dir() / "connection.json"), saved);
}

// Saving a server that differs from the saved one clears what the webview
// stored; saving the same one keeps it. The saved text with a trailing "/"
// names the same server but differs from its origin as text, so the page's
// own save counts as a change.
TEST_F(ProgramTest, SavingAnotherServerClearsTheStoredBrowsingData) {
  const std::string page = R"HTML(<!doctype html><meta charset="utf-8"><script>
const had = localStorage.getItem("mark");
localStorage.setItem("mark", "okd-storage-mark");
document.cookie = "mark=okd-cookie-mark; max-age=3600; path=/";
fetch("/report/storage?" + encodeURIComponent(JSON.stringify({ had: had })));
</script>)HTML";
  LoopbackServer server([&](const RecordedRequest& r) {
    if (r.target == "/api/v1/meta")
      return Reply::json(R"({"app":"orvane-keth","api_version":1,"backend_version":"1"})");
    if (r.target == "/ui/") return Reply::text(200, page, "text/html; charset=utf-8");
    return Reply::text(200, "ok");
  });
  struct Run {
    std::optional<std::string> cookie;  // sent with the request for /ui/
    Json had;                           // localStorage's mark when the page loaded
  };
  auto run = [&](const std::string& saved) -> Run {
    save(R"({"last_server": ")" + saved + R"("})");
    size_t before = server.request_count();
    Program program(home_.path(), refusing_.port());
    std::optional<RecordedRequest> report = wait_for_target(server, "/report/storage", 60s, before);
    if (!report) {
      ADD_FAILURE() << "no report; requests: " << Json(targets(server)).dump();
      return {};
    }
    Run out;
    auto all = server.requests();
    for (size_t k = before; k < all.size(); ++k)
      if (all[k].target == "/ui/") out.cookie = all[k].header("Cookie");
    out.had = report_of(*report)["had"];
    // What the page stored reaches the session's files before the program
    // ends. (After the first run the marks are on disk already; the later
    // runs are not read again before a clear.)
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (!(written_under(home_.path(), "okd-cookie-mark") &&
             written_under(home_.path(), "okd-storage-mark"))) {
      if (std::chrono::steady_clock::now() > end) {
        ADD_FAILURE() << "the session did not write what the page stored";
        break;
      }
      std::this_thread::sleep_for(50ms);
    }
    return out;
  };

  Run first = run(server.origin());
  EXPECT_EQ(first.cookie, std::nullopt);
  EXPECT_EQ(first.had, nullptr);

  Run same = run(server.origin());
  EXPECT_EQ(same.cookie, "mark=okd-cookie-mark");
  EXPECT_EQ(same.had, "okd-storage-mark");

  Run changed = run(server.origin() + "/");
  EXPECT_EQ(changed.cookie, std::nullopt);
  EXPECT_EQ(changed.had, nullptr);
  EXPECT_EQ(read_file(app_dir() / "connection.json"),
            "{\n  \"last_server\": \"" + server.origin() + "\"\n}");
}

}  // namespace
}  // namespace okd::testing
