// The framework's initialization script, which every page of every window
// runs before its own scripts.
#pragma once

#include <string>
#include <string_view>

#include "framework/context.h"

namespace okd::fw::gtk {

// The script message channel the bridge posts to. Messages are JSON texts
// {"name": <command>, "args": <object or null>}; the answer is the command's
// JSON text or an error message.
inline constexpr std::string_view kBridgeChannel = "okdInvoke";

// The initialization script for config: Object.prototype frozen first when
// config asks for it, then the frozen global window[kBridgeGlobal] whose
// invoke(name, args) answers a promise of the command's JSON value that
// rejects with the failure text as a string.
std::string bridge_script(const Config& config);

}  // namespace okd::fw::gtk
