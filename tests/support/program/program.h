// The real program binary, started as a child process with its folders in a
// temporary home, and small file helpers for what it leaves there.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/temp_dir.h"

namespace okd::testing {

std::string read_file(const std::filesystem::path& p);
// The lines of a JSON-lines file that parse, in order (a line still being
// written is left out).
std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& p);
std::string percent_decode(std::string_view s);

struct ProgramOptions {
  // Set in the child over the home's variables; nothing as the value unsets
  // the variable.
  std::map<std::string, std::optional<std::string>> env;
  // Where the child's error output goes; inherited when not given.
  std::optional<std::filesystem::path> stderr_file;
};

// Options that preload the recording shim (its file at shim) into the
// program: one JSON line per built-in page served and per answer given to a
// page's command goes to log.
ProgramOptions recording_options(const std::string& shim, const std::filesystem::path& log);

// The program with HOME and the XDG folders in home. Anything it would send
// beyond loopback goes to a proxy port that refuses connections. Ended with
// SIGTERM (then SIGKILL) when still running at destruction.
class Program {
 public:
  Program(const std::filesystem::path& home, uint16_t refusing_port, ProgramOptions options = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  // True while the program runs.
  bool running();
  // The wait status once the program has ended, or nothing if it still runs
  // after timeout.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

 private:
  bool reap(bool block);

  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace okd::testing
