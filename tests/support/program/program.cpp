#include "support/program/program.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace okd::testing {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const stdfs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::vector<nlohmann::json> read_json_lines(const stdfs::path& p) {
  std::vector<nlohmann::json> out;
  std::istringstream in(read_file(p));
  for (std::string line; std::getline(in, line);) {
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_discarded()) out.push_back(std::move(j));
  }
  return out;
}

std::string percent_decode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size()) {
      out += static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

ProgramOptions recording_options(const std::string& shim, const stdfs::path& log) {
  ProgramOptions options;
  options.env["LD_PRELOAD"] = shim;
  options.env["OKD_SERVED_LOG"] = log.string();
  options.env["ASAN_OPTIONS"] = "verify_asan_link_order=0";
  return options;
}

Program::Program(const stdfs::path& home, uint16_t refusing_port, ProgramOptions options) {
  const std::string proxy = "http://127.0.0.1:" + std::to_string(refusing_port);
  std::map<std::string, std::optional<std::string>> env = {
      {"HOME", home.string()},
      {"XDG_CONFIG_HOME", (home / "config").string()},
      {"XDG_DATA_HOME", (home / "data").string()},
      {"XDG_CACHE_HOME", (home / "cache").string()},
      {"http_proxy", proxy},
      {"https_proxy", proxy},
      {"HTTPS_PROXY", proxy},
      {"no_proxy", "127.0.0.1,localhost,okapp.localhost,okd.localhost"},
      {"NO_PROXY", "127.0.0.1,localhost,okapp.localhost,okd.localhost"},
      {"GTK_A11Y", "none"},
      // No session bus and an accessibility bus inside the home: otherwise
      // the first program on a display starts both with its own home's
      // folders, they outlive that home, and the web process of every later
      // program on the display fails to set up its sandbox.
      {"DBUS_SESSION_BUS_ADDRESS", "disabled:"},
      {"AT_SPI_BUS_ADDRESS", "unix:path=" + (home / "a11y" / "bus").string()},
  };
  std::error_code ignored;
  stdfs::create_directories(home / "a11y", ignored);
  for (auto& [k, v] : options.env) env[k] = v;
  const std::string binary = std::string(OKD_BINARY_DIR) + "/src/main/orvane-keth-desktop";
  const std::string err = options.stderr_file ? options.stderr_file->string() : "";
  pid_ = ::fork();
  if (pid_ == 0) {
    for (const auto& [k, v] : env) {
      if (v)
        ::setenv(k.c_str(), v->c_str(), 1);
      else
        ::unsetenv(k.c_str());
    }
    if (!err.empty()) {
      int fd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0) ::_exit(126);
    }
    ::execl(binary.c_str(), binary.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
}

Program::~Program() {
  if (pid_ <= 0 || status_) return;
  ::kill(pid_, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (reap(false)) return;
    std::this_thread::sleep_for(100ms);
  }
  ::kill(pid_, SIGKILL);
  reap(true);
}

bool Program::reap(bool block) {
  if (status_) return true;
  int status = 0;
  if (pid_ > 0 && ::waitpid(pid_, &status, block ? 0 : WNOHANG) == pid_) status_ = status;
  return status_.has_value();
}

bool Program::running() {
  return pid_ > 0 && !reap(false);
}

std::optional<int> Program::wait_for_exit(std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!reap(false) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(50ms);
  return status_;
}

}  // namespace okd::testing
