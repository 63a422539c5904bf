// The update commands as the page reaches them: through the router, with a
// FakeApp over a temporary application folder, a local page in the calling
// window, an HTTPS loopback server for the catalog and the server's metadata,
// catalogs signed with the test key, a settable clock and a fake
// powershell.exe on PATH.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "catalog_sign.h"
#include "framework/testing/fake_app.h"
#include "main/shell/router.h"
#include "support/net/gate.h"
#include "support/net/loopback_server.h"
#include "support/net/test_ca.h"
#include "updates/busy.h"
#include "updates/check.h"
#include "updates/state.h"

namespace okd::update_commands_test {

using Json = nlohmann::json;
namespace fs = std::filesystem;
using okd::testing::Gate;
using okd::testing::LoopbackServer;
using okd::testing::RecordedRequest;
using okd::testing::Reply;
using okd::testing::TestCa;

inline constexpr uint64_t kNow = 1767225600;  // 2026-01-01 00:00:00 UTC
inline constexpr const char* kLocalPage = "okapp://localhost/index.html";

inline std::string read_line(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}
inline std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
inline void write_bytes(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline const std::string& test_public_key() {
  static const std::string key =
      read_line(fs::path(OKD_TEST_DATA_DIR) / "catalog/test-public-key.txt");
  return key;
}
inline const std::string& test_secret_key() {
  static const std::string key =
      read_line(fs::path(OKD_TEST_DATA_DIR) / "catalog/test-secret-key.txt");
  return key;
}

// A release that every check accepts, newer than the running 0.3.15 (3015).
inline Json good_release(std::string version = "0.4.0", uint64_t build = 4000) {
  return Json{{"product", "desktop"},
              {"platform", "windows"},
              {"architecture", "x86_64"},
              {"channel", "stable"},
              {"version", std::move(version)},
              {"build", build},
              {"install_kind", "inno-setup"},
              {"package_signature", "ed25519-catalog"},
              {"protocol_min", 1},
              {"protocol_max", 1},
              {"size", 1000},
              {"sha256", std::string(64, 'a')},
              {"package_url", "https://downloads.example/OrvaneKeth-Setup-0.4.0.exe"},
              {"backend_min", "1.0.0"},
              {"backend_max", "2.0.0"},
              {"min_os", "10.0.17763"},
              {"notes", "kept as given"}};
}

inline std::string payload_bytes(Json releases, uint64_t expires = kNow + 3600) {
  return Json{{"schema", 1}, {"expires_unix", expires}, {"releases", std::move(releases)}}.dump();
}
inline std::string signed_catalog(const std::string& payload) {
  return *catalog_sign::make_signed_catalog(payload, test_secret_key());
}

// Size, modification time and inode: a save renames a new file into place, so
// any write changes the inode even when the bytes come out the same.
struct FileStamp {
  bool exists = false;
  std::string bytes;
  struct timespec mtime {};
  ino_t inode = 0;
  bool operator==(const FileStamp& o) const {
    return exists == o.exists && bytes == o.bytes && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && inode == o.inode;
  }
};
inline FileStamp stamp(const fs::path& p) {
  FileStamp s;
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return s;
  s.exists = true;
  s.bytes = read_bytes(p);
  s.mtime = st.st_mtim;
  s.inode = st.st_ino;
  return s;
}

// The outcome of one routed command.
struct Outcome {
  std::optional<Json> value;
  std::optional<std::string> error;
};

// One HTTPS server for everything: the catalog at /stable.json (swappable)
// and the server's metadata at /api/v1/meta. A gate can hold the catalog
// answer until the test opens it.
class Servers {
 public:
  Servers() : https_(ca_, [this](const RecordedRequest& r) { return answer(r); }) {}

  void set_catalog(Reply reply) {
    std::lock_guard lock(mutex_);
    catalog_ = std::move(reply);
  }
  void set_meta(Reply reply) {
    std::lock_guard lock(mutex_);
    meta_ = std::move(reply);
  }
  void hold_catalog() { gate_.close(); }
  void open_gate() { gate_.open(); }

  size_t count(std::string_view target) const { return https_.request_count(target); }

  LoopbackServer& https() { return https_; }
  const TestCa& ca() const { return ca_; }
  std::string catalog_url() const { return https_.url("/stable.json"); }

 private:
  Reply answer(const RecordedRequest& r) {
    if (r.target == "/stable.json") gate_.pass();
    std::lock_guard lock(mutex_);
    if (r.target == "/api/v1/meta") return meta_;
    if (r.target == "/stable.json") return catalog_;
    return Reply::text(404, "not found");
  }

  TestCa ca_;
  std::mutex mutex_;
  Gate gate_;
  Reply catalog_ = Reply::text(404, "no catalog");
  Reply meta_ = Reply::json(R"({"app":"orvane-keth","api_version":1,"backend_version":"1.4.0"})");
  LoopbackServer https_;
};

class UpdateCommands : public ::testing::Test {
 protected:
  // The fake powershell.exe prints the file os-version and logs each run;
  // without the file it fails, as an unreadable Windows version does.
  static void SetUpTestSuite() {
    std::random_device rd;
    bin_ =
        new fs::path(fs::temp_directory_path() /
                     ("okd-updcmd-bin-" + std::to_string(::getpid()) + "-" + std::to_string(rd())));
    fs::create_directories(*bin_);
    const fs::path script = *bin_ / "powershell.exe";
    write_bytes(script,
                "#!/bin/sh\n"
                "echo \"$*\" >> \"" +
                    (*bin_ / "runs").string() +
                    "\"\n"
                    "exec cat \"" +
                    (*bin_ / "os-version").string() + "\"\n");
    fs::permissions(script, fs::perms::owner_all);
    const char* path = std::getenv("PATH");
    old_path_ = new std::string(path ? path : "");
    ::setenv("PATH", (bin_->string() + ":" + *old_path_).c_str(), 1);
  }
  static void TearDownTestSuite() {
    ::setenv("PATH", old_path_->c_str(), 1);
    std::error_code ec;
    fs::remove_all(*bin_, ec);
    delete bin_;
    delete old_path_;
  }

  void SetUp() override {
    std::random_device rd;
    root_ = fs::temp_directory_path() /
            ("okd-updcmd-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
    app_dir_ = root_ / "com.orvane.keth.desktop";
    app_ = std::make_shared<fw::testing::FakeApp>(app_dir_, 3);
    window_ = app_->add_window("main");
    window_->set_committed_url(std::string(kLocalPage));
    now_ = kNow;

    updates::UpdaterOptions options;
    options.clock = [this] { return now_.load(); };
    options.public_key = test_public_key();
    options.net.extra_ca_file = servers_.ca().ca_file();
    options.net.total_timeout = std::chrono::seconds(20);
    updates::testing::set_updater_options(std::move(options));

    set_windows_version("10.0.22631.0");
    std::error_code ec;
    fs::remove(*bin_ / "runs", ec);
    connect_to(servers_.https().origin());
  }
  void TearDown() override {
    servers_.open_gate();
    // A task answers before it drops its copy of the handle; the last copy
    // must go here, since destroying the app joins the workers.
    for (int i = 0; i < 2000 && app_.use_count() > 1; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    app_.reset();
    updates::testing::reset_updater_options();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // Runs a command through the router and waits for its answer.
  Outcome invoke(const std::string& name, Json args = Json::object()) {
    auto resolver = std::make_shared<fw::testing::RecordingResolver>();
    start(name, std::move(args), resolver);
    EXPECT_TRUE(resolver->wait(std::chrono::seconds(60))) << name << " never answered";
    return Outcome{resolver->value, resolver->error};
  }
  // Runs a command through the router without waiting.
  void start(const std::string& name, Json args,
             const std::shared_ptr<fw::testing::RecordingResolver>& resolver) {
    fw::InvokeMessage m;
    m.name = name;
    m.args = std::move(args);
    m.window = window_;
    m.app = app_;
    m.resolver = resolver;
    ASSERT_TRUE(okd::app::invoke_handler(std::move(m))) << name;
  }

  static void set_windows_version(const std::optional<std::string>& text) {
    std::error_code ec;
    if (text)
      write_bytes(*bin_ / "os-version", *text + "\n");
    else
      fs::remove(*bin_ / "os-version", ec);
  }
  static int powershell_runs() {
    std::ifstream in(*bin_ / "runs");
    int n = 0;
    for (std::string line; std::getline(in, line);) ++n;
    return n;
  }

  void connect_to(const std::string& origin) {
    write_bytes(app_dir_ / "connection.json", Json{{"last_server", origin}}.dump(2));
  }

  fs::path updates() const { return app_dir_ / "updates"; }
  fs::path state_file() const { return updates() / "state.json"; }
  fs::path catalog_file() const { return updates() / "catalog.json"; }
  void write_state(const Json& state) { write_bytes(state_file(), state.dump()); }
  Json read_state() const { return Json::parse(read_bytes(state_file())); }

  // The state a user would have after choosing the loopback catalog.
  Json state_with(Json extra = Json::object()) const {
    Json s{{"phase", "idle"},
           {"auto_check", true},
           {"auto_download", false},
           {"source", servers_.catalog_url()},
           {"channel", "stable"}};
    for (auto& [k, v] : extra.items()) s[k] = v;
    return s;
  }

  static inline fs::path* bin_ = nullptr;
  static inline std::string* old_path_ = nullptr;

  Servers servers_;
  fs::path root_, app_dir_;
  std::shared_ptr<fw::testing::FakeApp> app_;
  std::shared_ptr<fw::testing::FakeWindow> window_;
  std::atomic<uint64_t> now_{kNow};
};

}  // namespace okd::update_commands_test
