// The update check: fetch and verify the signed catalog, choose the release
// to offer, check it against this computer and the connected server, keep the
// catalog and record the outcome in the state.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

#include "framework/app.h"
#include "framework/webview.h"
#include "updates/catalog.h"
#include "updates/state.h"

namespace okd::updates {

inline constexpr std::string_view kUpdateBusyText = "Güncelleme işlemi sürüyor";
inline constexpr std::string_view kCatalogNotStoredText = "Katalog saklanamadı";

// What the update operations trust and how they reach the network. The
// defaults are the program's: the real clock, the built-in catalog key and
// the system's trust anchors.
struct UpdaterOptions {
  UpdaterClock clock = updater_clock();
  std::string public_key = std::string(CATALOG_PUBLIC_KEY);
  NetOptions net;
  // Free bytes of the volume that holds a folder; empty: fs::free_disk_space.
  std::function<std::variant<uint64_t, std::error_code>(const std::filesystem::path&)> free_space;
  // Starts the installer package elevated without waiting; empty:
  // launch_installer (updates/install.h).
  std::function<Done(const std::filesystem::path&)> launch;
};

// The options the page commands and the background task run with: the
// program's defaults unless a test replaced them.
UpdaterOptions updater_options();

namespace testing {
// Tests only: replaces the options of the page commands and the background
// task for the whole process (clock, catalog key, extra trust anchor,
// time-out). The program never calls these.
void set_updater_options(UpdaterOptions options);
void reset_updater_options();
}  // namespace testing

// The check without the page check, as the command and the background task
// run it. Takes the busy flag (kUpdateBusyText, nothing written, when another
// operation of this or of another copy of the program holds it; busy.h),
// saves `last_attempt`, sets the phase checking, then fetches, verifies and
// chooses; asks the connected server's version; checks an offered release
// against the Windows version and the server; stores the catalog bytes as
// catalog.json; records `server_version`, `release`, `last_check` and the
// phase current or available. Answers the state as saved. On a failure the
// busy flag is released first, then the phase error with the failure text is
// written (its own failure ignored), and the text is answered. Blocks the
// calling worker for the network and PowerShell.
Result<UpdateState> run_update_check(const fw::AppHandle& app, const UpdaterOptions& options);

// The page command: require_local_page, then run_update_check with
// updater_options().
Result<UpdateState> update_check(const fw::AppHandle& app, const fw::WebviewWindow& window);

}  // namespace okd::updates
