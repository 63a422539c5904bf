#include "updates/background.h"

#include <memory>
#include <utility>
#include <variant>

#include "updates/download.h"
#include "updates/json_values.h"

namespace okd::updates {
namespace {

struct Loop {
  std::weak_ptr<fw::App> app;
  std::chrono::milliseconds interval;
  AutoPass pass;
};

void run_and_rearm(const std::shared_ptr<const Loop>& loop) {
  const fw::AppHandle app = loop->app.lock();
  if (!app) return;
  try {
    loop->pass(app);
  } catch (...) {
    // A pass reports to nobody, and the next one must still come.
  }
  // The pause starts now that the pass has ended, not when it started.
  app->runtime().spawn_after(loop->interval, [loop] { run_and_rearm(loop); });
}

}  // namespace

bool auto_check_due(const UpdateState& state, uint64_t now) {
  if (const Json* on = member(state, "auto_check"); on && on->is_boolean() && !on->get<bool>())
    return false;
  // unsigned_member refuses floats, and the parser stores every number written
  // with a fraction or an exponent ("1e3" included) as a float.
  const uint64_t last_attempt = unsigned_member(state, "last_attempt").value_or(0);
  const uint64_t elapsed = now > last_attempt ? now - last_attempt : 0;
  return elapsed > AUTO_CHECK_MIN_SECONDS;
}

bool auto_download_on(const UpdateState& state) {
  const Json* on = member(state, "auto_download");
  return on && on->is_boolean() && on->get<bool>();
}

void run_auto_update_pass(const fw::AppHandle& app, const UpdaterOptions& options) {
  const UpdateState state = load_update_state(app);
  const uint64_t now = options.clock();
  if (!auto_check_due(state, now)) return;
  // Decided by the state as the pass found it: a change made while the check
  // runs counts from the next pass.
  const bool download = auto_download_on(state);

  // A busy flag held elsewhere ends this with kUpdateBusyText and no write;
  // a failure was recorded by the check. Either way the pass ends.
  const Result<UpdateState> checked = run_update_check(app, options);
  const auto* after = std::get_if<UpdateState>(&checked);
  if (after == nullptr || !download) return;
  if (string_member(*after, "phase") != "available") return;
  (void)download_package(app, options);
}

void start_auto_update_loop(const fw::AppHandle& app, std::chrono::milliseconds interval,
                            AutoPass pass) {
  auto loop = std::make_shared<const Loop>(Loop{app, interval, std::move(pass)});
  app->runtime().spawn([loop] { run_and_rearm(loop); });
}

void auto_update_loop(const fw::AppHandle& app) {
  start_auto_update_loop(app, AUTO_LOOP_INTERVAL, [](const fw::AppHandle& running) {
    run_auto_update_pass(running, updater_options());
  });
}

}  // namespace okd::updates
