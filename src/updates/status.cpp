#include "updates/status.h"

#include <filesystem>
#include <optional>
#include <string>

#include "platform/fs/temp_file.h"
#include "updates/busy.h"
#include "updates/download.h"
#include "updates/json_values.h"
#include "updates/page_check.h"

namespace okd::updates {
namespace {

bool is_running_phase(const std::optional<std::string>& phase) {
  return phase == "checking" || phase == "downloading" || phase == "verifying";
}

}  // namespace

Result<UpdateState> update_status(const fw::AppHandle& app, const fw::WebviewWindow& window) {
  if (auto page = require_local_page(window); !is_ok(page)) return Failure{failure_text(page)};

  // Held through the recovery's save once taken: no copy can start an
  // operation meanwhile (one that tries in that instant is refused as busy).
  OperationLock idle;
  // The panel polls this every 1.5 s: the file is written only when something
  // changes, never as a matter of course.
  return edit_update_state(app, [&](UpdateState& state) -> Result<bool> {
    bool changed = false;
    // While an operation runs, in this copy or in another, its phase is its
    // own; with none running, such a phase was left by a copy that ended
    // mid-operation. The folder's lock is only asked for when the phase says
    // so, so that polling does not get in the way of starting operations.
    if (!update_busy().read() && is_running_phase(string_member(state, "phase")) &&
        idle.try_take(app)) {
      state["phase"] = "error";
      state["message"] = std::string(kInterruptedText);
      auto dir = updates_dir(app);
      if (!is_ok(dir)) return Failure{failure_text(dir)};
      fs::remove_unless_held(std::get<std::filesystem::path>(dir) / kPartFileName);
      changed = true;
    }
    if (string_member(state, "phase") == "install_requested") {
      const std::optional<uint64_t> expected = unsigned_member(state, "expected_build");
      if (expected && app_build_number() >= *expected) {
        state["phase"] = "ok";
        state["message"] = std::string(kInstallConfirmedText);
        changed = true;
      }
    }
    return changed;
  });
}

}  // namespace okd::updates
