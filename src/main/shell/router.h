// The command router: the single command handler registered with the
// framework. It sees only calls that access control admitted.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "framework/app.h"
#include "platform/result.h"

namespace okd::app {

// Matches the command by name and runs it. False for a name it does not
// handle; the framework then answers "Command <name> not found".
bool invoke_handler(fw::InvokeMessage message);

// The entry the framework is given: the message by value, so that what it
// holds (resolver, window, application handle) goes with this call unless a
// task command took it along.
bool invoke_handler_once(fw::InvokeMessage message);

// One line of the router's table, for tests.
struct RoutedCommand {
  std::string_view name;
  bool task = false;  // runs on the runtime; else answered at once
};
std::vector<RoutedCommand> routed_commands();

// The text when a command needs its calling window and the message has none.
inline constexpr std::string_view kNoWindowText = "current webview is not a WebviewWindow";

// The calling window, or the failure that the command answers.
Result<std::shared_ptr<fw::WebviewWindow>> calling_window(const fw::InvokeMessage& m);

// The four arguments of update_preferences, read in this order; the first
// missing or mistyped key ends the extraction, later keys are not read.
struct PreferenceArgs {
  std::string source;
  std::string channel;
  bool auto_check = false;
  bool auto_download = false;
};
Result<PreferenceArgs> preference_args(const fw::InvokeMessage& m);

}  // namespace okd::app
