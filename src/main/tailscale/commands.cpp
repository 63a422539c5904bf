#include "main/tailscale/commands.h"

#include <utility>

namespace okd::app {

namespace {

void answer_page(const fw::InvokeMessage& m, Result<fw::Json> outcome) {
  if (auto* value = std::get_if<fw::Json>(&outcome))
    m.resolver->resolve(std::move(*value));
  else
    m.resolver->reject(std::move(std::get<Failure>(outcome).text));
}

}  // namespace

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
  answer_page(m, tailscale_info_outcome(m, {}));
}

void helper_available_command(const fw::InvokeMessage& m) {
  answer_page(m, helper_available_outcome(m, {}));
}

void run_tailscale_helper_command(const fw::InvokeMessage& m) {
  answer_page(m, run_tailscale_helper_outcome(m, {}));
}

}  // namespace okd::app
