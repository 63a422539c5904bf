// The default icon of every window.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace okd::fw::gtk {

// Registers png as the default icon of every window, under icon_name, through
// an icon folder that it creates. Answers that folder whenever it was made,
// even when the icon could not be registered (remove it at exit); nothing when
// no folder could be made.
std::optional<std::filesystem::path> register_default_icon(const std::string& png,
                                                           const std::string& icon_name);

}  // namespace okd::fw::gtk
