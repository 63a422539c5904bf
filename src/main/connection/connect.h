// Connecting the main window to a server's interface.
#pragma once

#include <functional>
#include <memory>
#include <string_view>
#include <variant>

#include "framework/app.h"
#include "main/shell/current.h"
#include "platform/result.h"

namespace okd::app {

inline constexpr std::string_view kMainWindowLabel = "main";
inline constexpr std::string_view kNoMainWindowText = "pencere yok";

// The window labelled "main" whose single webview carries that label too;
// null otherwise. Main thread only.
std::shared_ptr<fw::WebviewWindow> main_window(fw::App& app);

// Normalises address, stores its origin in current, clears the webview's
// browsing data when current held another origin, and navigates the main
// window to origin + "/ui/". Main thread; done is called there, possibly
// after this returns.
void connect(const fw::AppHandle& app, const std::shared_ptr<Current>& current,
             std::string_view address, std::function<void(Result<std::monostate>)> done);

// Command entry for the router: takes Current from the managed state and
// address from the page's arguments; answers null through the resolver.
void connect_command(const fw::InvokeMessage& message);

}  // namespace okd::app
