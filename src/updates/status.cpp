#include "updates/status.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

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

  // The panel polls this every 1.5 s: the file is written only when something
  // changes, never as a matter of course.
  return edit_update_state(app, [&](UpdateState& state) -> Result<bool> {
    bool changed = false;
    // While an operation runs, its phase is its own; with none running, such a
    // phase was left by a process that ended mid-operation.
    if (!update_busy().read() && is_running_phase(string_member(state, "phase"))) {
      state["phase"] = "error";
      state["message"] = std::string(kInterruptedText);
      auto dir = updates_dir(app);
      if (!is_ok(dir)) return Failure{failure_text(dir)};
      std::error_code ignored;
      std::filesystem::remove(std::get<std::filesystem::path>(dir) / kPartFileName, ignored);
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
