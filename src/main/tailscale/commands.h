// The page commands of Tailscale access, as bodies for the command router:
// each reads its own arguments and answers the page's JSON value or the
// failure text.
#pragma once

#include "framework/app.h"
#include "main/tailscale/tailscale.h"
#include "platform/result.h"

namespace okd::app {

// Waits for the Tailscale client (up to its time limit): the router runs it
// as a task on the runtime, never on the window's thread.
Result<fw::Json> tailscale_info_command(const fw::InvokeMessage& m,
                                        const TailscaleOptions& options = {});
Result<fw::Json> helper_available_command(const fw::InvokeMessage& m,
                                          const TailscaleOptions& options = {});
// The argument "action" (text); answers null once PowerShell is started.
Result<fw::Json> run_tailscale_helper_command(const fw::InvokeMessage& m,
                                              const TailscaleOptions& options = {});

}  // namespace okd::app
