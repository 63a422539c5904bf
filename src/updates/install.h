// Starting the downloaded installer: the package is checked once more against
// a freshly fetched catalog, held open, and started elevated.
#pragma once

#include <filesystem>
#include <string_view>

#include "framework/app.h"
#include "framework/webview.h"
#include "platform/fs/fs.h"
#include "updates/check.h"
#include "updates/release.h"
#include "updates/state.h"

namespace okd::updates {

inline constexpr std::string_view kInstallBusyText = "Güncelleme sürüyor";
inline constexpr std::string_view kLaunchFailedText =
    "Windows kurulum izni verilmedi veya Inno Setup açılamadı";

// Opens the package read-only and answers it still open when its length and
// lower-case SHA-256 are the release's `size` and `sha256`; otherwise the
// fixed text, with the file closed.
Result<fs::SharedReadFile> verify_package_file(const std::filesystem::path& package,
                                               const CatalogRelease& release);

// Starts the package elevated with "/TYPE=client", "/COMPONENTS=desktop" and
// "/CLIENTUPDATE=1", without waiting for it; kLaunchFailedText when the start
// fails.
Done launch_installer(const std::filesystem::path& package);

// The installer start without the page check: busy flag (kInstallBusyText),
// phase ready, fresh catalog and release, Windows and server checks, the
// package verified and held open, `expected_build` and the phase
// install_requested saved, then the launch. A failed launch writes the phase
// error with its text. The busy flag is released last.
Result<UpdateState> run_installer_start(const fw::AppHandle& app, const UpdaterOptions& options);

// The page command: require_local_page, then run_installer_start with
// updater_options().
Result<UpdateState> update_install(const fw::AppHandle& app, const fw::WebviewWindow& window);

}  // namespace okd::updates
