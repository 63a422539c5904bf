// The background update task: at most about once a day the update check and,
// when the user allowed automatic downloads, the download of the release it
// found. It never starts the installer; that stays the user's decision.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "framework/app.h"
#include "updates/check.h"
#include "updates/state.h"

namespace okd::updates {

// The pause between the end of one pass and the start of the next.
inline constexpr std::chrono::seconds AUTO_LOOP_INTERVAL{60};
// A check needs strictly more than this since `last_attempt`.
inline constexpr uint64_t AUTO_CHECK_MIN_SECONDS = 86400;

// The once-a-day rule on a loaded state at now (UNIX seconds). Checks are off
// only when `auto_check` is the JSON value false. `last_attempt` counts only
// as an integer without fraction or exponent that fits 64 unsigned bits, any
// other value as 0; one later than now gives no elapsed time.
bool auto_check_due(const UpdateState& state, uint64_t now);

// A download follows a check only when `auto_download` is the JSON value true.
bool auto_download_on(const UpdateState& state);

// One pass: loads the state, reads options.clock once for the decision, and
// when a check is due runs run_update_check; after a successful check that
// left the phase "available", and with `auto_download` on in the state loaded
// at the start of the pass, runs download_package. Outcomes go nowhere:
// the only traces are the writes of the check and the download. A busy flag
// held elsewhere makes the step give way without writing anything. Blocks the
// calling worker while it runs.
void run_auto_update_pass(const fw::AppHandle& app, const UpdaterOptions& options);

using AutoPass = std::function<void(const fw::AppHandle& app)>;

// Runs pass on a worker of app's runtime at once, then again on the runtime's
// timer interval after each pass has ended, for as long as the application
// exists. Returns at once. Between passes only a weak reference to the
// application is kept, so the task never keeps it alive on its own; nothing a
// pass throws ends the task.
void start_auto_update_loop(const fw::AppHandle& app, std::chrono::milliseconds interval,
                            AutoPass pass);

// The program's task, started by the setup step: run_auto_update_pass with
// updater_options() (read afresh for every pass), AUTO_LOOP_INTERVAL apart.
void auto_update_loop(const fw::AppHandle& app);

}  // namespace okd::updates
