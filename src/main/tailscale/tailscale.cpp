#include "main/tailscale/tailscale.h"

#include <system_error>

#include "main/tailscale/helper_command.h"
#include "platform/unicode/unicode.h"

namespace okd::app {

nlohmann::json to_json(const TailscaleInfo& info) {
  return {{"connected", info.connected}, {"installed", info.installed}, {"ip", info.ip}};
}

TailscaleInfo tailscale_info_from(const process::Captured& run) {
  if (!run.started || run.timed_out || run.wait_failed) return {};
  if (run.exit_code != 0) return {.connected = false, .installed = true, .ip = ""};
  std::string text = utf8_lossy(run.out);
  size_t lf = text.find('\n');
  std::string_view line = std::string_view(text).substr(0, lf);
  if (lf != std::string::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string ip = unicode::trim_white_space(line);
  return {.connected = !ip.empty(), .installed = true, .ip = std::move(ip)};
}

TailscaleInfo tailscale_info(const TailscaleOptions& options) {
  // Standard error is captured only to be dropped.
  return tailscale_info_from(process::run_captured(options.client.string(), {"ip", "-4"},
                                                   options.client_limit, kClientOutputMaxBytes));
}

std::optional<std::filesystem::path> find_helper_script(const TailscaleOptions& options) {
  std::optional<std::filesystem::path> exe =
      options.executable ? options.executable() : std::nullopt;
  if (!exe || !exe->has_parent_path()) return std::nullopt;
  std::filesystem::path folder = exe->parent_path();
  // The root has no parent, although parent_path() gives back the root itself.
  if (!folder.has_relative_path() || !folder.has_parent_path()) return std::nullopt;
  std::filesystem::path script = folder.parent_path() / "tools" / "tailscale-access.ps1";
  std::error_code ec;
  if (!std::filesystem::is_regular_file(script, ec) || ec) return std::nullopt;
  return script;
}

bool helper_available(const TailscaleOptions& options) {
  return find_helper_script(options).has_value();
}

std::optional<std::string> run_tailscale_helper(std::string_view action,
                                                const TailscaleOptions& options) {
  std::optional<std::string> word = helper_action_word(action);
  if (!word) return std::string(kInvalidActionText);
  std::optional<std::filesystem::path> script = find_helper_script(options);
  if (!script) return std::string(kHelperNotFoundText);
  return options.start(options.powershell, helper_arguments(utf8_lossy(script->native()), *word));
}

}  // namespace okd::app
