// The package download and the installer start through the router: the
// update-command harness (catalog and server metadata over loopback HTTPS,
// test key, clock, fake powershell.exe) plus a second HTTPS server for the
// packages, an injected free-space figure and an injected launcher.
#pragma once

#include <dirent.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "integration/update_commands/harness.h"
#include "platform/crypto/crypto.h"
#include "updates/download.h"
#include "updates/install.h"

namespace okd::download_test {

using namespace okd::update_commands_test;
namespace fs = std::filesystem;
using Json = nlohmann::json;

inline std::string sha256_hex(std::string_view bytes) {
  crypto::Sha256 h;
  h.update(bytes);
  return h.finish_hex();
}

// A digest that differs from hex in its last digit only, so that a
// comparison of any prefix still matches.
inline std::string last_digit_changed(std::string hex) {
  hex.back() = hex.back() == '0' ? '1' : '0';
  return hex;
}

// A digest in upper-case hexadecimal.
inline std::string upper_case(std::string hex) {
  for (auto& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return hex;
}

// Length and digest: what tests compare for package bytes, so that a
// mismatch prints two short lines instead of the whole package.
inline std::string summary(std::string_view bytes) {
  return std::to_string(bytes.size()) + " bytes, sha256 " + sha256_hex(bytes);
}
inline std::string file_summary(const fs::path& p) {
  std::error_code ec;
  if (!fs::exists(fs::symlink_status(p, ec))) return "missing";
  return summary(read_bytes(p));
}

// A package body that is not a repeating pattern, so a misplaced chunk shows.
inline std::string package_body(size_t n, uint32_t seed = 1) {
  std::string out(n, '\0');
  uint32_t x = seed;
  for (auto& c : out) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return out;
}

// True when one of this process's descriptors is open on path.
inline bool process_holds_open(const fs::path& path) {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code link_ec;
    if (fs::read_symlink(entry.path(), link_ec) == path) return true;
  }
  return false;
}

// Packages by request target; a gate can hold every answer until opened.
class PackageServer {
 public:
  explicit PackageServer(const TestCa& ca)
      : https_(ca, [this](const RecordedRequest& r) { return answer(r); }) {}
  ~PackageServer() { open_gate(); }

  void set(const std::string& target, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[target] = std::move(reply);
  }
  void hold() { gate_.close(); }
  void open_gate() { gate_.open(); }
  std::string url(const std::string& target) const { return https_.url(target); }
  LoopbackServer& https() { return https_; }
  size_t count(std::string_view target) const { return https_.request_count(target); }

 private:
  Reply answer(const RecordedRequest& r) {
    gate_.pass();
    std::lock_guard lock(mutex_);
    auto it = replies_.find(r.target);
    return it == replies_.end() ? Reply::text(404, "no package") : it->second;
  }

  std::mutex mutex_;
  Gate gate_;
  std::map<std::string, Reply> replies_;
  LoopbackServer https_;
};

class PackageFixture : public UpdateCommands {
 protected:
  void SetUp() override {
    UpdateCommands::SetUp();
    updates::UpdaterOptions options = updates::updater_options();
    options.free_space = [this](const fs::path& folder) -> std::variant<uint64_t, std::error_code> {
      std::lock_guard lock(seam_mutex_);
      free_space_folders_.push_back(folder);
      if (!free_space_) return std::make_error_code(std::errc::io_error);
      return *free_space_;
    };
    options.launch = [this](const fs::path& package) -> updates::Done {
      std::lock_guard lock(seam_mutex_);
      Launch seen;
      seen.package = package;
      seen.held_open = process_holds_open(package);
      seen.state = read_state();
      launches_.push_back(std::move(seen));
      if (launch_failure_) return Failure{*launch_failure_};
      return std::monostate{};
    };
    updates::testing::set_updater_options(std::move(options));
  }

  void TearDown() override {
    packages_.open_gate();
    UpdateCommands::TearDown();
  }

  // The release served for the package at target of the package server.
  Json release_for(const std::string& body, const std::string& target = "/OrvaneKeth-0.4.0.exe",
                   Json changes = Json::object()) {
    Json r = good_release();
    r["size"] = body.size();
    r["sha256"] = sha256_hex(body);
    r["package_url"] = packages_.url(target);
    for (auto& [k, v] : changes.items()) r[k] = v;
    return r;
  }

  fs::path part_file() const { return updates() / "update.part"; }
  fs::path installer_file() const { return updates() / "OrvaneKeth-Setup.exe"; }

  struct Launch {
    fs::path package;
    bool held_open = false;
    Json state;
  };
  std::vector<Launch> launches() {
    std::lock_guard lock(seam_mutex_);
    return launches_;
  }

  PackageServer packages_{servers_.ca()};
  std::mutex seam_mutex_;
  std::optional<uint64_t> free_space_ = uint64_t{1} << 40;  // nothing: unreadable
  std::vector<fs::path> free_space_folders_;
  std::optional<std::string> launch_failure_;
  std::vector<Launch> launches_;
};

}  // namespace okd::download_test
