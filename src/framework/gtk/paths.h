// Where the backend keeps the application's files on a freedesktop system.
#pragma once

#include <filesystem>
#include <optional>

namespace okd::fw::gtk {

// The base folders of the XDG base directory rules, read from the
// environment on every call: the variable when it holds an absolute path,
// else the fallback under HOME (else the account's home folder); nothing
// when no home folder is known.
std::optional<std::filesystem::path> xdg_config_home();  // XDG_CONFIG_HOME, ~/.config
std::optional<std::filesystem::path> xdg_data_home();    // XDG_DATA_HOME, ~/.local/share
std::optional<std::filesystem::path> xdg_cache_home();   // XDG_CACHE_HOME, ~/.cache

}  // namespace okd::fw::gtk
