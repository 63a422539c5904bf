#include "framework/gtk/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace okd::fw::gtk {
namespace {

std::optional<std::filesystem::path> home() {
  if (const char* h = std::getenv("HOME"); h && h[0] == '/') return std::filesystem::path(h);
  // No usable HOME: the account database still knows the home folder.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_dir && found->pw_dir[0] == '/')
    return std::filesystem::path(found->pw_dir);
  return std::nullopt;
}

// Relative values are ignored, as the base directory rules require.
std::optional<std::filesystem::path> base(const char* variable, const char* under_home) {
  if (const char* v = std::getenv(variable); v && v[0] == '/') return std::filesystem::path(v);
  auto h = home();
  if (!h) return std::nullopt;
  return *h / under_home;
}

}  // namespace

std::optional<std::filesystem::path> xdg_config_home() {
  return base("XDG_CONFIG_HOME", ".config");
}
std::optional<std::filesystem::path> xdg_data_home() {
  return base("XDG_DATA_HOME", ".local/share");
}
std::optional<std::filesystem::path> xdg_cache_home() {
  return base("XDG_CACHE_HOME", ".cache");
}

}  // namespace okd::fw::gtk
