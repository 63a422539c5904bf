// The stores that the build compresses into the program.
#pragma once

#include "framework/assets.h"

namespace okd::app {

// The five built-in pages: "/index.html", "/connect.js", "/updates.js",
// "/connect.css", "/logo-drop.svg".
const fw::AssetStore& builtin_pages();

// The built-in configuration: "/app.json", "/permissions.json",
// "/capability-main.json" and the window icon "/icon.png".
const fw::AssetStore& builtin_config();

}  // namespace okd::app
