// The application context: configuration, access tables, built-in pages and
// the default window icon, built once at start.
#pragma once

#include <string>
#include <string_view>

#include "framework/assets.h"
#include "framework/context.h"
#include "platform/result.h"

namespace okd::app {

// Builds the context from the built-in configuration store; pages is the
// store of the built-in pages (static storage).
Result<fw::AppContext> build_app_context(const fw::AssetStore& pages);

// The same from a given configuration store ("/app.json",
// "/permissions.json", "/capability-main.json", optionally "/icon.png").
Result<fw::AppContext> build_app_context(const fw::AssetStore& pages, const fw::AssetStore& config);

}  // namespace okd::app
