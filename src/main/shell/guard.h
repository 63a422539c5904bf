// The navigation guard of the main window.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "main/shell/current.h"
#include "platform/url/url.h"

namespace okd::app {

// Google's account sign-in page, which must open in the system browser.
inline constexpr std::string_view kSignInHost = "accounts.google.com";
inline constexpr std::string_view kBrowserFailurePrefix = "sistem tarayıcısı açılamadı: ";

// Starts the system browser on an address; nothing on success, else the
// system's error text.
using BrowserLauncher = std::function<std::optional<std::string>(const std::string& url)>;

// Decides one navigation of the main window: true allows it. The window may
// go to the built-in pages and to the connected server's origin only; the
// sign-in page is handed to the system browser and denied.
bool on_navigation(Current& current, const url::Url& target);

// The entry the main window is given: current by value, so the reference
// this call holds is released as soon as it has decided.
bool on_navigation_once(std::shared_ptr<Current> current, const url::Url& target);

// The same with the browser start given, for tests.
bool on_navigation(Current& current, const url::Url& target, const BrowserLauncher& launch);

}  // namespace okd::app
