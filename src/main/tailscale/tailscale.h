// Tailscale access: this computer's Tailscale address and the elevated helper
// script that opens or closes the server's port to the Tailscale network.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process/process.h"

namespace okd::app {

inline constexpr std::string_view kInvalidActionText = "geçersiz işlem";
inline constexpr std::string_view kHelperNotFoundText =
    "Yardımcı betik bulunamadı (yalnızca 'Sunucu + masaüstü' kurulumunda vardır).";

// Of the client's output only the first line counts, and an address is a
// few characters long; this much is kept, the rest is read and dropped.
inline constexpr std::size_t kClientOutputMaxBytes = 65536;

// The answer of tailscale_info.
struct TailscaleInfo {
  bool connected = false;
  bool installed = false;
  std::string ip;
  bool operator==(const TailscaleInfo&) const = default;
};

// {"connected": ..., "installed": ..., "ip": ...}
nlohmann::json to_json(const TailscaleInfo& info);

// Where the outside programs are. The defaults are the program's own; tests
// point them at stand-ins.
struct TailscaleOptions {
  // Always this exact file; no search.
  std::filesystem::path client = "/usr/bin/tailscale";
  // A client still running then is killed and counts as not started.
  std::chrono::milliseconds client_limit = std::chrono::seconds(5);
  // The running program's file; the helper script is looked up from it.
  std::function<std::optional<std::filesystem::path>()> executable = process::current_executable;
  // Named without a folder: found on PATH.
  std::string powershell = "powershell.exe";
  // Starts a program without waiting for it; nothing once started, else the
  // failure text.
  std::function<std::optional<std::string>(const std::string& program,
                                           const std::vector<std::string>& args)>
      start = process::spawn_detached;
};

// What a run of the client says: installed when it ran to its end, connected
// when it also ended with 0 and the trimmed first line of its output is not
// empty.
TailscaleInfo tailscale_info_from(const process::Captured& run);

// Runs "<client> ip -4" and answers what it says. Never fails. Blocks for up
// to the client's time limit, so the router runs it on the runtime.
TailscaleInfo tailscale_info(const TailscaleOptions& options = {});

// tools/tailscale-access.ps1 beside the program's folder, when that is an
// existing regular file (links followed).
std::optional<std::filesystem::path> find_helper_script(const TailscaleOptions& options = {});

bool helper_available(const TailscaleOptions& options = {});

// Starts PowerShell, which asks for elevation and runs the helper script with
// the action; does not wait for it. Nothing once it is started, else the
// failure text.
std::optional<std::string> run_tailscale_helper(std::string_view action,
                                                const TailscaleOptions& options = {});

}  // namespace okd::app
