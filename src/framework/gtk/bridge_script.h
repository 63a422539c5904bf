// The framework's start-up scripts for the command bridge.
//
// The page never reaches the program's message handler itself: it lives in
// an isolated script world of the main frame, which the page's own script
// cannot see or change. The page's bridge object posts each call to its own
// window; the isolated world's script takes only trusted messages that the
// main frame's document posted to itself, stamps each with the address of
// the document it runs in (read when it takes the message), and forwards it
// as an envelope (see framework/bridge_message.h). Answers come back the same
// way. A document that has been replaced can therefore only ever send with
// its own address, however late its messages arrive.
#pragma once

#include <string>
#include <string_view>

#include "framework/context.h"

namespace okd::fw::gtk {

// The script message handler and the isolated world it is registered in.
inline constexpr std::string_view kBridgeChannel = "okdInvoke";
inline constexpr std::string_view kBridgeWorld = "okd-bridge";

// The page's start-up script for config: Object.prototype frozen first when
// config asks for it, then (with config.global_bridge) the frozen global
// window[kBridgeGlobal] whose invoke(name, args) answers a promise of the
// command's JSON value that rejects with the failure text as a string.
std::string bridge_script(const Config& config);

// The isolated world's script: the stamping relay between the page's bridge
// object and the handler.
std::string bridge_world_script();

}  // namespace okd::fw::gtk
