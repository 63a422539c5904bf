// The guard every update command runs first: only the program's own local
// pages may change files on this computer or start the installer.
#pragma once

#include <string_view>

#include "framework/webview.h"
#include "updates/state.h"

namespace okd::updates {

inline constexpr std::string_view kPageUnknownText = "Pencere doğrulanamadı";
inline constexpr std::string_view kRemotePageText =
    "Uzak panel native güncelleme komutunu çalıştıramaz";

// Success when the address committed in the window's main frame is a local
// page: the local scheme with the host "localhost", or http with the local
// asset host (port, path, query and fragment do not matter). Otherwise
// kPageUnknownText when the address is missing or does not parse, else
// kRemotePageText.
Done require_local_page(const fw::WebviewWindow& window);

}  // namespace okd::updates
