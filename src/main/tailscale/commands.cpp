#include "main/tailscale/commands.h"

namespace okd::app {

Result<fw::Json> tailscale_info_command(const fw::InvokeMessage&, const TailscaleOptions& options) {
  return to_json(tailscale_info(options));
}

Result<fw::Json> helper_available_command(const fw::InvokeMessage&,
                                          const TailscaleOptions& options) {
  return fw::Json(helper_available(options));
}

Result<fw::Json> run_tailscale_helper_command(const fw::InvokeMessage& m,
                                              const TailscaleOptions& options) {
  Result<std::string> action = fw::arg_string(m, "action");
  if (!is_ok(action)) return std::get<Failure>(std::move(action));
  if (std::optional<std::string> failure =
          run_tailscale_helper(std::get<std::string>(action), options))
    return Failure{std::move(*failure)};
  return fw::Json(nullptr);
}

}  // namespace okd::app
