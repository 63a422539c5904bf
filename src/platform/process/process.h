// Starting programs: with captured output, or detached.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace okd::process {

struct Captured {
  bool started = false;          // false: the program could not be started
  std::string start_error;       // the system's text when not started
  bool timed_out = false;        // killed after the time limit
  int exit_code = -1;            // valid when started and not timed out
  std::string out;               // standard output
  std::string err;               // standard error
};

// Runs program (a path, or a bare name looked up on PATH) with argv[1..] =
// args, standard input empty, and waits; no shell is involved. With a limit,
// a program still running then is killed.
Captured run_captured(const std::string& program, const std::vector<std::string>& args,
                      std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Starts program without waiting for it; the child inherits the standard
// handles. Nothing on success, else the system's text.
std::optional<std::string> spawn_detached(const std::string& program,
                                          const std::vector<std::string>& args);

// The running program's own file (/proc/self/exe).
std::optional<std::filesystem::path> current_executable();

}  // namespace okd::process
