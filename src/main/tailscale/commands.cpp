#include "main/tailscale/commands.h"

#include "main/answer.h"

namespace okd::app {

Result<fw::Json> tailscale_info_outcome(const fw::InvokeMessage&, const TailscaleOptions& options) {
  return to_json(tailscale_info(options));
}

Result<fw::Json> helper_available_outcome(const fw::InvokeMessage&,
                                          const TailscaleOptions& options) {
  return fw::Json(helper_available(options));
}

Result<fw::Json> run_tailscale_helper_outcome(const fw::InvokeMessage& m,
                                              const TailscaleOptions& options) {
  Result<std::string> action = fw::arg_string(m, "action");
  if (!is_ok(action)) return std::get<Failure>(std::move(action));
  if (std::optional<std::string> failure =
          run_tailscale_helper(std::get<std::string>(action), options))
    return Failure{std::move(*failure)};
  return fw::Json(nullptr);
}

void tailscale_info_command(const fw::InvokeMessage& m) {
  answer(*m.resolver, tailscale_info_outcome(m, {}));
}

void helper_available_command(const fw::InvokeMessage& m) {
  answer(*m.resolver, helper_available_outcome(m, {}));
}

void run_tailscale_helper_command(const fw::InvokeMessage& m) {
  answer(*m.resolver, run_tailscale_helper_outcome(m, {}));
}

}  // namespace okd::app
