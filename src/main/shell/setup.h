// The setup step: run once when the event loop is ready.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "framework/app.h"
#include "main/shell/current.h"

namespace okd::app {

inline constexpr std::string_view kProductName = "Orvane Keth";

// The connection page for changing the server, on the local asset origin.
std::string change_server_home();

// window.__ORVANE_DESKTOP__ = Object.freeze({ home: ..., version: ..., build: ...,
// externalOAuth: true }); with home and version as JSON string literals.
std::string startup_script(std::string_view home, std::string_view version, uint64_t build);
// The script with this program's values.
std::string startup_script();

// The main window: "main" on index.html, 1366x768, at least 1024x640, the
// start-up script and the navigation guard holding current.
fw::WindowOptions main_window_options(std::shared_ptr<Current> current);

// Starts the background update task, then creates the main window. Nothing
// on success, else the failure text for the framework.
std::optional<std::string> setup(const fw::AppHandle& app, std::shared_ptr<Current> current);

}  // namespace okd::app
