// The page commands of Tailscale access. The router names the *_command
// entries, which answer through the message's resolver; the *_outcome bodies
// take stand-ins for the outside programs and answer the page's JSON value or
// the failure text.
#pragma once

#include "framework/app.h"
#include "main/tailscale/tailscale.h"
#include "platform/result.h"

namespace okd::app {

// Waits for the Tailscale client, up to its time limit: the router runs it as
// a task on the runtime so that the window's thread is never held up.
void tailscale_info_command(const fw::InvokeMessage& m);
void helper_available_command(const fw::InvokeMessage& m);
// The argument "action" (text); answers null once PowerShell is started.
void run_tailscale_helper_command(const fw::InvokeMessage& m);

Result<fw::Json> tailscale_info_outcome(const fw::InvokeMessage& m,
                                        const TailscaleOptions& options);
Result<fw::Json> helper_available_outcome(const fw::InvokeMessage& m,
                                          const TailscaleOptions& options);
Result<fw::Json> run_tailscale_helper_outcome(const fw::InvokeMessage& m,
                                              const TailscaleOptions& options);

}  // namespace okd::app
