// The default icon of every window.
#pragma once

#include <string>
#include <string_view>

namespace okd::fw::gtk {

// Registers png as the default icon of every window, under icon_name: a
// resource bundle built in memory holds it where the icon theme looks for an
// application's own icons. No file is written. False when it could not be
// registered (no display, or a bundle that the system refuses).
bool register_default_icon(const std::string& png, const std::string& icon_name);

// A resource bundle (the GVariant database format that GResource reads)
// holding the single file bytes at path ("/a/b/name"), together with the
// folder entries above it that a listing of each folder needs.
std::string resource_bundle(std::string_view path, std::string_view bytes);

}  // namespace okd::fw::gtk
