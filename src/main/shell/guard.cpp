#include "main/shell/guard.h"

#include <cstdio>

#include "framework/browser.h"
#include "framework/context.h"

namespace okd::app {

bool on_navigation(Current& current, const url::Url& target) {
  return on_navigation(current, target, &fw::open_in_system_browser);
}

bool on_navigation_once(std::shared_ptr<Current> current, const url::Url& target) {
  return on_navigation(*current, target);
}

bool on_navigation(Current& current, const url::Url& target, const BrowserLauncher& launch) {
  // 1. The framework's own scheme of built-in pages.
  if (target.scheme == fw::kLocalScheme) return true;
  if (target.has_host()) {
    // 2. The local asset host, whatever the scheme and port.
    if (target.host.serialized == fw::kLocalAssetHost) return true;
    // 3. The external sign-in page goes to the system browser instead.
    if (target.scheme == "https" && target.host.serialized == kSignInHost) {
      if (auto error = launch(target.href())) {
        std::string line = std::string(kBrowserFailurePrefix) + *error + "\n";
        std::fputs(line.c_str(), stderr);
      }
      return false;
    }
  }
  // 4. Only the connected server's origin. An opaque origin is "null", which
  // no stored origin equals. (A std::mutex cannot be poisoned; see Current.)
  const std::string origin = target.origin();
  std::lock_guard lock(current.lock);
  return current.value && *current.value == origin;
}

}  // namespace okd::app
