// Handing an address to the desktop's default handler for it.
#pragma once

#include <optional>
#include <string>

namespace okd::fw {

// Starts the system's default handler for url (for https, the system browser)
// without waiting for it and without a shell. Nothing on success, else the
// system's error text. Any thread. Implemented by the backend.
std::optional<std::string> open_in_system_browser(const std::string& url);

}  // namespace okd::fw
