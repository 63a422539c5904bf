#include "updates/check.h"

#include <filesystem>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

#include "platform/fs/temp_file.h"
#include "updates/busy.h"
#include "updates/json_values.h"
#include "updates/page_check.h"
#include "updates/release.h"

namespace okd::updates {
namespace {

std::mutex& options_mutex() {
  static std::mutex m;
  return m;
}

std::optional<UpdaterOptions>& replaced_options() {
  static std::optional<UpdaterOptions> options;
  return options;
}

// Steps after the busy flag is held, up to and including the final save.
Result<UpdateState> check_steps(const fw::AppHandle& app, const UpdaterOptions& options) {
  if (auto saved = update_state(app, [&](UpdateState& s) { s["last_attempt"] = options.clock(); });
      !is_ok(saved))
    return Failure{failure_text(saved)};
  if (auto phase = set_update_phase(app, "checking", "Kontrol ediliyor"); !is_ok(phase))
    return Failure{failure_text(phase)};

  const UpdateState state = load_update_state(app);
  const std::string source = string_member(state, "source").value_or(std::string());
  const std::string channel = string_member(state, "channel").value_or(std::string("stable"));

  auto fetched = fetch_catalog(source, options.net);
  if (!is_ok(fetched)) return Failure{failure_text(fetched)};
  const std::string& bytes = std::get<std::string>(fetched);

  auto payload = verify_catalog(bytes, options.public_key, options.clock);
  if (!is_ok(payload)) return Failure{failure_text(payload)};

  ReleaseChoice choice = select_release(std::get<CatalogPayload>(payload), channel);
  if (auto* refused = std::get_if<Failure>(&choice)) return std::move(*refused);
  const auto* offered = std::get_if<OfferedRelease>(&choice);

  // Asked in every check, so the state shows the server the last check saw.
  const std::optional<std::string> server_version = connected_server_version(app, options.net);

  if (offered) {
    if (auto os = check_windows_version(offered->release); !is_ok(os))
      return Failure{failure_text(os)};
    if (auto server = check_server_compat(offered->release, server_version); !is_ok(server))
      return Failure{failure_text(server)};
  }

  auto dir = updates_dir(app);
  if (!is_ok(dir)) return Failure{failure_text(dir)};
  const auto& folder = std::get<std::filesystem::path>(dir);
  // The exact bytes received, through a temporary file: a write cut short
  // leaves the last good catalog in place for the download to verify.
  const std::filesystem::path temporary = folder / "catalog.tmp";
  // A copy that did not take the catalog's place is removed by the write.
  if (fs::write_file_atomic(folder / "catalog.json", temporary, bytes))
    return Failure{std::string(kCatalogNotStoredText)};

  return update_state(app, [&](UpdateState& s) {
    s["server_version"] = server_version ? Json(*server_version) : Json(nullptr);
    s["release"] = offered ? offered->release : Json(nullptr);
    s["last_check"] = options.clock();
    s["phase"] = offered ? "available" : "current";
    s["message"] = offered ? "Yeni sürüm var" : "Güncel";
  });
}

}  // namespace

UpdaterOptions updater_options() {
  std::lock_guard lock(options_mutex());
  if (replaced_options()) return *replaced_options();
  return UpdaterOptions{};
}

namespace testing {
void set_updater_options(UpdaterOptions options) {
  std::lock_guard lock(options_mutex());
  replaced_options() = std::move(options);
}
void reset_updater_options() {
  std::lock_guard lock(options_mutex());
  replaced_options().reset();
}
}  // namespace testing

Result<UpdateState> run_update_check(const fw::AppHandle& app, const UpdaterOptions& options) {
  BusyHold busy;
  if (!busy.take(app)) return Failure{std::string(kUpdateBusyText)};
  auto outcome = check_steps(app, options);
  // The flag goes first: writing the error is best effort and must not keep
  // the next operation waiting or refused.
  busy.release();
  if (auto* failed = std::get_if<Failure>(&outcome)) {
    (void)set_update_phase(app, "error", failed->text);
  }
  return outcome;
}

Result<UpdateState> update_check(const fw::AppHandle& app, const fw::WebviewWindow& window) {
  if (auto page = require_local_page(window); !is_ok(page)) return Failure{failure_text(page)};
  return run_update_check(app, updater_options());
}

}  // namespace okd::updates
