// The package download: the release that the kept catalog offers, streamed
// into update.part while it is hashed, checked against the release's size and
// digest and stored as the installer.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <variant>

#include "framework/app.h"
#include "framework/webview.h"
#include "updates/check.h"
#include "updates/state.h"

namespace okd::updates {

// Room required beyond twice the package size: the partial file and the
// stored installer side by side, plus this.
inline constexpr uint64_t DISK_SPARE_BYTES = 16777216;

inline constexpr std::string_view kPartFileName = "update.part";
inline constexpr std::string_view kInstallerFileName = "OrvaneKeth-Setup.exe";

// Fixed texts for the system failures that have no other handling; each passes
// a success through unchanged. The free space is fs::free_disk_space of the
// updates folder unless the options replace it.
Result<uint64_t> map_free_space_error(std::variant<uint64_t, std::error_code> free_bytes);
Done map_file_open_error(std::error_code ec);
Done map_old_installer_removal_error(std::error_code ec);
Done map_package_store_error(std::error_code ec);

// The download without the page check, as the command and the background task
// run it. Takes the busy flag (kUpdateBusyText, nothing written, when another
// operation of this or of another copy holds it; busy.h) and holds it until
// the end; verifies catalog.json again and selects for the state's channel;
// checks the Windows version and the free space; streams the package into
// update.part (locked while it is written), never holding more than the
// release's `size`; flushes, verifies size and lower-case SHA-256, replaces
// OrvaneKeth-Setup.exe and answers the state saved with the phase ready. On
// a failure update.part is deleted, the busy flag released, then the phase
// error with the text written (its own failure ignored) and the text
// answered. Blocks the calling worker.
Result<UpdateState> download_package(const fw::AppHandle& app, const UpdaterOptions& options);

// The page command: require_local_page, then download_package with
// updater_options().
Result<UpdateState> update_download(const fw::AppHandle& app, const fw::WebviewWindow& window);

}  // namespace okd::updates
