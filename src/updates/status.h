// The state the update panel polls, with two pieces of housekeeping: a phase
// left over from an operation that never finished becomes an error, and an
// installation is confirmed once the expected build runs.
#pragma once

#include <string_view>

#include "framework/app.h"
#include "framework/webview.h"
#include "updates/state.h"

namespace okd::updates {

inline constexpr std::string_view kInterruptedText = "Önceki işlem yarıda kaldı; yeniden deneyin";
inline constexpr std::string_view kInstallConfirmedText = "Yeni açılıştaki sürüm doğrulandı";

// After the page check: while no update operation holds the busy flag, a
// phase of checking, downloading or verifying becomes error (update.part is
// deleted); a phase of install_requested becomes ok when the running build is
// at least `expected_build`. Writes state.json only when one of them applies.
// Answers the state.
Result<UpdateState> update_status(const fw::AppHandle& app, const fw::WebviewWindow& window);

}  // namespace okd::updates
