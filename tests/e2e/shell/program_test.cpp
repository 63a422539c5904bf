// The real program in a temporary home: the built-in pages it serves on its
// local origin and the policy they carry, its own page's commands reaching
// the router, closing its window as a window manager does, the stop when it
// cannot start, the sign-in page handed to the desktop's browser, and the
// update panel showing the running version.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/context.h"
#include "support/net/gate.h"
#include "support/net/loopback_server.h"
#include "support/program/program.h"
#include "x11_window.h"

namespace okd::testing {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

const std::string kPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data:; connect-src ipc: " +
    std::string(fw::kIpcHttpOrigin);

class ShellProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // No background update check: it would only go to the refusing proxy.
    stdfs::create_directories(app_dir() / "updates");
    std::ofstream(app_dir() / "updates" / "state.json")
        << R"({"auto_check": false, "auto_download": false})";
  }
  stdfs::path app_dir() const { return home_.path() / "config" / "com.orvane.keth.desktop"; }
  stdfs::path log_path() const { return home_.path() / "served.jsonl"; }

  // The program with the recording shim preloaded.
  ProgramOptions recorded() const { return recording_options(OKD_SERVED_LOG_SHIM, log_path()); }

  std::vector<Json> log_lines() const { return read_json_lines(log_path()); }

  // The log once done says so, or as it stands after timeout.
  std::vector<Json> wait_for_log(const std::function<bool(const std::vector<Json>&)>& done,
                                 std::chrono::milliseconds timeout = 60s) const {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      auto lines = log_lines();
      if (done(lines) || std::chrono::steady_clock::now() > end) return lines;
      std::this_thread::sleep_for(100ms);
    }
  }

  // The server's interface at /ui/ with the given script; its page reports
  // to /report/<kind>, and the answer to /hold waits until the test opens
  // hold_. The program connects to it at start.
  std::unique_ptr<LoopbackServer> connect_to_ui(const std::string& script) {
    const std::string page =
        "<!doctype html><meta charset=\"utf-8\"><title>ui</title><script>" + script + "</script>";
    hold_.close();
    auto server = std::make_unique<LoopbackServer>([this, page](const RecordedRequest& r) {
      if (r.target == "/api/v1/meta")
        return Reply::json(R"({"app":"orvane-keth","api_version":1,"backend_version":"1.0.0"})");
      if (r.target == "/ui/") return Reply::text(200, page, "text/html; charset=utf-8");
      if (r.target == "/hold") hold_.pass(std::chrono::seconds(60));
      return Reply::text(200, "ok");
    });
    std::ofstream(app_dir() / "connection.json")
        << R"({"last_server": ")" + server->origin() + R"("})";
    return server;
  }

  // The desktop's default handler for https addresses: a desktop entry that
  // runs exec with the address.
  void set_https_handler(const std::string& exec) {
    stdfs::create_directories(home_.path() / "data" / "applications");
    std::ofstream(home_.path() / "data" / "applications" / "okd-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" << exec
        << " %u\nMimeType=x-scheme-handler/https;\n";
    std::ofstream(home_.path() / "config" / "mimeapps.list")
        << "[Default Applications]\nx-scheme-handler/https=okd-test-browser.desktop\n";
  }

  TempDir home_;
  RefusingPort refusing_;
  Gate hold_;
};

// The server's page, once loaded, tries the sign-in page; once the test has
// seen the program hand it on (and opened the hold), it reports where it is.
// Had the window left, the page would be gone and would report nothing.
const std::string kSignIn =
    "https://accounts.google.com/o/oauth2/v2/auth?client_id=okd&scope=openid%20email"
    "&redirect_uri=http%3A%2F%2F127.0.0.1%3A8000%2Fcb#state";
const std::string kTriesTheSignIn = "addEventListener('load', () => { location.href = \"" +
                                    kSignIn +
                                    "\"; fetch('/hold').then(() => fetch('/report/stayed?' + "
                                    "encodeURIComponent(location.href))); });";

std::optional<std::string> stayed_at(const LoopbackServer& server,
                                     std::chrono::milliseconds timeout = 60s) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    for (const auto& r : server.requests())
      if (r.target.rfind("/report/stayed?", 0) == 0)
        return percent_decode(r.target.substr(r.target.find('?') + 1));
    server.wait_for_requests(server.request_count() + 1, 200ms);
  }
  return std::nullopt;
}

std::string dump(const std::vector<Json>& lines) {
  return Json(lines).dump(1);
}

bool resolved_with(const std::vector<Json>& lines, const std::string& value) {
  for (const auto& l : lines)
    if (l.contains("resolved") && l["resolved"] == value) return true;
  return false;
}

const Json* served(const std::vector<Json>& lines, const std::string& uri) {
  for (const auto& l : lines)
    if (l.contains("served") && l["served"] == uri) return &l;
  return nullptr;
}

// With nothing saved the connection page asks for the saved server and
// whether the helper is there, and the update panel for the state; each
// answer comes from the router.
TEST_F(ShellProgramTest, ServesTheLocalPagesUnderThePolicyAndRoutesTheirCommands) {
  Program program(home_.path(), refusing_.port(), recorded());
  auto lines = wait_for_log([](const std::vector<Json>& l) {
    return resolved_with(l, R"({"last_server":null})") && resolved_with(l, "false") &&
           served(l, "okapp://localhost/updates.js");
  });
  ASSERT_TRUE(program.running());

  // The window opens on index.html on the local origin, first of all.
  ASSERT_FALSE(lines.empty());
  ASSERT_TRUE(lines[0].contains("served")) << dump(lines);
  EXPECT_EQ(lines[0]["served"], "okapp://localhost/index.html");
  // The page and what it loads from its own origin, each with the policy.
  for (const auto& [file, type] :
       std::vector<std::pair<std::string, std::string>>{{"index.html", "text/html"},
                                                        {"connect.css", "text/css"},
                                                        {"logo-drop.svg", "image/svg+xml"},
                                                        {"connect.js", "text/javascript"},
                                                        {"updates.js", "text/javascript"}}) {
    const Json* line = served(lines, "okapp://localhost/" + file);
    ASSERT_TRUE(line) << file << " was not served: " << dump(lines);
    EXPECT_EQ((*line)["status"], 200) << file;
    EXPECT_EQ((*line)["headers"].value("Content-Type", ""), type) << file;
    EXPECT_EQ((*line)["headers"].value("Content-Security-Policy", ""), kPolicy) << file;
  }

  // load_saved and helper_available answered: the page's scripts ran under
  // the policy, access control admitted them and the router took them.
  EXPECT_TRUE(resolved_with(lines, R"({"last_server":null})")) << dump(lines);
  EXPECT_TRUE(resolved_with(lines, "false")) << dump(lines);
  for (const auto& l : lines)
    EXPECT_FALSE(l.contains("rejected")) << "the page's command failed: " << l.dump();
}

// The update panel of the connection page shows the running version and the
// updater's phase from the program's own answers.
TEST_F(ShellProgramTest, TheUpdatePanelShowsTheRunningVersion) {
  // An older version's state: the program answers with its own.
  std::ofstream(app_dir() / "updates" / "state.json")
      << R"({"auto_check":false,"auto_download":false,"phase":"idle","version":"0.3.14",)"
         R"("build":3014})";
  ProgramOptions options = recorded();
  options.env["OKD_SHOWN_IDS"] = "app-version,update-status";
  Program program(home_.path(), refusing_.port(), options);
  auto shows = [](const std::vector<Json>& l) {
    for (const auto& line : l)
      if (line.contains("shown") && line["shown"].value("app-version", "") != "") return &line;
    return static_cast<const Json*>(nullptr);
  };
  auto lines = wait_for_log([&](const std::vector<Json>& l) { return shows(l) != nullptr; });
  const Json* shown = shows(lines);
  ASSERT_TRUE(shown) << dump(lines);
  EXPECT_EQ((*shown)["shown"]["app-version"], "Uygulama v0.3.15 (build 3015)");
  EXPECT_EQ((*shown)["shown"]["update-status"], "idle");
  EXPECT_TRUE(program.running());
}

TEST_F(ShellProgramTest, ClosingTheWindowEndsTheProgramWithStatusZero) {
  X11Display display;
  ASSERT_TRUE(display.open()) << "no X display";
  Program program(home_.path(), refusing_.port(), recorded());
  // Closed once the page runs, as a user would.
  unsigned long window = display.find_window(program.pid(), "Orvane Keth", 60s);
  ASSERT_NE(window, 0u) << "no top-level window titled \"Orvane Keth\" for the program";
  auto lines = wait_for_log(
      [](const std::vector<Json>& l) { return resolved_with(l, R"({"last_server":null})"); });
  ASSERT_TRUE(resolved_with(lines, R"({"last_server":null})")) << dump(lines);
  ASSERT_TRUE(program.running());

  EXPECT_EQ(display.min_size(window), std::pair(1024, 640));
  ASSERT_TRUE(display.takes_delete_window(window));
  ASSERT_TRUE(display.send_delete_window(window));
  auto status = program.wait_for_exit(20s);
  ASSERT_TRUE(status) << "still running after WM_DELETE_WINDOW";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 0);
}

TEST_F(ShellProgramTest, WithoutADisplayItStopsWith101AndOpensNothing) {
  ProgramOptions options;
  options.env["DISPLAY"] = std::nullopt;
  options.env["WAYLAND_DISPLAY"] = std::nullopt;
  options.stderr_file = home_.path() / "stderr.txt";
  Program program(home_.path(), refusing_.port(), options);
  auto status = program.wait_for_exit(30s);
  ASSERT_TRUE(status) << "still running without a display";
  ASSERT_TRUE(WIFEXITED(*status)) << "ended by signal " << WTERMSIG(*status);
  EXPECT_EQ(WEXITSTATUS(*status), 101);

  // The last line is the stop report: the product's text, ": ", the
  // framework's reason.
  std::istringstream err(read_file(*options.stderr_file));
  std::string line, last;
  while (std::getline(err, line))
    if (!line.empty()) last = line;
  const std::string prefix = "Orvane Keth masaüstü uygulaması başlatılamadı: ";
  EXPECT_EQ(last.rfind(prefix, 0), 0u) << "stderr: " << read_file(*options.stderr_file);
  EXPECT_GT(last.size(), prefix.size());
}

// The sign-in page goes to the desktop's default https handler with the
// whole address as its one argument; the window stays on the server's page.
TEST_F(ShellProgramTest, SignInPageGoesToTheSystemBrowserAndTheWindowStays) {
  const stdfs::path args = home_.path() / "browser-args.txt";
  const stdfs::path browser = home_.path() / "browser.sh";
  std::ofstream(browser) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > " << args.string()
                         << ".tmp && mv " << args.string() << ".tmp " << args.string() << "\n";
  stdfs::permissions(browser, stdfs::perms::owner_all);
  set_https_handler(browser.string());
  auto server = connect_to_ui(kTriesTheSignIn);

  Program program(home_.path(), refusing_.port());
  // The browser was started: the navigation has been decided.
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (!stdfs::exists(args) && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  hold_.open();
  EXPECT_EQ(read_file(args), "1\n" + kSignIn + "\n");
  auto stayed = stayed_at(*server);
  ASSERT_TRUE(stayed) << "the server's page did not report";
  EXPECT_EQ(*stayed, server->url("/ui/"));
  EXPECT_TRUE(program.running());
}

TEST_F(ShellProgramTest, ABrowserThatCannotStartIsOneLineOnTheErrorOutput) {
  set_https_handler((home_.path() / "no-such-browser").string());
  auto server = connect_to_ui(kTriesTheSignIn);
  ProgramOptions options;
  options.stderr_file = home_.path() / "stderr.txt";

  Program program(home_.path(), refusing_.port(), options);
  // The failed start was reported: the navigation has been decided.
  const std::string prefix = "sistem tarayıcısı açılamadı: ";
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (read_file(*options.stderr_file).find(prefix) == std::string::npos &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(50ms);
  hold_.open();
  auto stayed = stayed_at(*server);
  ASSERT_TRUE(stayed) << "the server's page did not report";
  EXPECT_EQ(*stayed, server->url("/ui/"));
  EXPECT_TRUE(program.running());

  std::vector<std::string> reports;
  std::istringstream err(read_file(*options.stderr_file));
  for (std::string line; std::getline(err, line);)
    if (line.find(prefix) != std::string::npos) reports.push_back(line);
  ASSERT_EQ(reports.size(), 1u) << read_file(*options.stderr_file);
  EXPECT_EQ(reports[0].rfind(prefix, 0), 0u) << reports[0];
  EXPECT_GT(reports[0].size(), prefix.size());
}

// The window icon is registered from memory: a start leaves no folder in the
// temporary folder, so that a killed run leaves nothing behind either.
TEST_F(ShellProgramTest, TheWindowIconNeedsNoTemporaryFolder) {
  const stdfs::path tmp = home_.path() / "tmp";
  stdfs::create_directories(tmp);
  ProgramOptions options = recorded();
  options.env["TMPDIR"] = tmp.string();
  Program program(home_.path(), refusing_.port(), options);
  auto lines = wait_for_log(
      [](const std::vector<Json>& l) { return resolved_with(l, R"({"last_server":null})"); });
  ASSERT_TRUE(program.running());
  ASSERT_TRUE(resolved_with(lines, R"({"last_server":null})")) << dump(lines);
  for (const auto& entry : stdfs::directory_iterator(tmp))
    EXPECT_NE(entry.path().filename().string().rfind("okd-icon-", 0), 0u) << entry.path();
}

// Files that are not what the program wrote stop nothing: with its update
// state nested 60,000 levels deep (120 KB), or with FIFOs in place of both its
// files, the program starts, the connection page shows, load_saved answers
// that nothing is saved and the update panel shows the running version from
// update_status's answer, and the program keeps running.
class UnusableFilesProgramTest : public ShellProgramTest {
 protected:
  void expect_the_page_answers() {
    ProgramOptions options = recorded();
    options.env["OKD_SHOWN_IDS"] = "app-version";
    Program program(home_.path(), refusing_.port(), options);
    auto version_shown = [](const std::vector<Json>& l) {
      for (const auto& line : l)
        if (line.contains("shown") &&
            line["shown"].value("app-version", "") == "Uygulama v0.3.15 (build 3015)")
          return true;
      return false;
    };
    auto lines = wait_for_log([&](const std::vector<Json>& l) {
      return resolved_with(l, R"({"last_server":null})") && version_shown(l);
    });
    ASSERT_TRUE(program.running()) << dump(lines);
    ASSERT_TRUE(served(lines, "okapp://localhost/index.html")) << dump(lines);
    EXPECT_TRUE(resolved_with(lines, R"({"last_server":null})")) << dump(lines);
    EXPECT_TRUE(version_shown(lines)) << dump(lines);
    // Still answering afterwards: the next status polls come back too.
    const size_t answered = lines.size();
    auto answers_since = [answered](const std::vector<Json>& l) {
      size_t resolved = 0;
      for (size_t i = answered; i < l.size(); ++i) resolved += l[i].contains("resolved");
      return resolved;
    };
    lines = wait_for_log([&](const std::vector<Json>& l) { return answers_since(l) >= 2; });
    EXPECT_GE(answers_since(lines), 2u) << dump(lines);
    EXPECT_TRUE(program.running());
  }
};

TEST_F(UnusableFilesProgramTest, StateNestedTooDeep) {
  std::ofstream(app_dir() / "updates" / "state.json", std::ios::trunc)
      << R"({"auto_check":false,"x":)" << std::string(59999, '[') << std::string(59999, ']') << "}";
  expect_the_page_answers();
}

TEST_F(UnusableFilesProgramTest, FifosInPlaceOfBothFiles) {
  stdfs::remove(app_dir() / "updates" / "state.json");
  for (const auto& file : {app_dir() / "updates" / "state.json", app_dir() / "connection.json"})
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0) << file;
  expect_the_page_answers();
}

}  // namespace
}  // namespace okd::testing
