#include "framework/browser.h"

#include <gio/gio.h>

namespace okd::fw {

// GIO asks the desktop which program handles the address's scheme and starts
// it with the address as one argument; no shell is involved.
std::optional<std::string> open_in_system_browser(const std::string& url) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error)) return std::nullopt;
  std::string text = error && error->message ? error->message : "no handler for the address";
  g_clear_error(&error);
  return text;
}

}  // namespace okd::fw
