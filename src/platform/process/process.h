// Starting programs: with captured output, or detached.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace okd::process {

struct Captured {
  bool started = false;      // false: the program could not be started
  std::string start_error;   // the system's text when not started or when waiting failed
  bool timed_out = false;    // killed after the time limit
  bool wait_failed = false;  // started, but waiting or reading failed (the child was killed)
  int exit_code = -1;        // valid when started, not timed out and waited for; a child
                             // ended by a signal reports 128 + the signal's number
  std::string out;           // standard output (at most keep_bytes of it)
  std::string err;           // standard error (likewise)
};

// Runs program (a path, or a bare name looked up on PATH) with argv[1..] =
// args, standard input empty, and waits; no shell is involved. With a limit,
// a program still running then is killed, together with everything it started
// in its process group, and reaped. With keep_bytes, only the first that many
// bytes of each stream are kept; the rest is still read and dropped, so that
// a talkative child runs to its end as usual without filling the memory.
Captured run_captured(const std::string& program, const std::vector<std::string>& args,
                      std::optional<std::chrono::milliseconds> limit = std::nullopt,
                      std::optional<std::size_t> keep_bytes = std::nullopt);

// Starts program without waiting for it; the child inherits the standard
// handles. Nothing on success, else the system's text. The child is not our
// child: it is adopted by init, so it never stays behind as a zombie.
std::optional<std::string> spawn_detached(const std::string& program,
                                          const std::vector<std::string>& args);

// The running program's own file (/proc/self/exe).
std::optional<std::filesystem::path> current_executable();

// Where program would be run from: itself when it contains a '/', else the
// first executable regular file of that name on PATH. Nothing when that is
// not executable or none is found.
std::optional<std::filesystem::path> find_program(const std::string& program);

}  // namespace okd::process
