#include "updates/state.h"

#include <mutex>
#include <system_error>
#include <utility>

#include "platform/fs/fs.h"
#include "platform/fs/temp_file.h"
#include "platform/json/json.h"
#include "updates/catalog.h"
#include "updates/version.h"

namespace okd::updates {
namespace {

std::mutex& state_mutex() {
  static std::mutex m;
  return m;
}

// Guarded by state_mutex(), under which every save runs.
std::function<void(const UpdateState&)>& save_observer() {
  static std::function<void(const UpdateState&)> observer;
  return observer;
}

UpdateState default_state() {
  return UpdateState{{"phase", "idle"},
                     {"auto_check", true},
                     {"auto_download", false},
                     {"source", DEFAULT_CATALOG_URL},
                     {"channel", "stable"}};
}

UpdateState load_unlocked(const fw::AppHandle& app) {
  std::optional<Json> content;
  if (auto dir = updates_dir(app); is_ok(dir)) {
    // The program's own file, always put in place by a rename: a link there
    // is not ours and is not followed.
    auto bytes = fs::read_file(std::get<std::filesystem::path>(dir) / "state.json",
                               STATE_FILE_MAX_BYTES, fs::Links::Refuse);
    if (auto* text = std::get_if<std::string>(&bytes)) content = parse_state_file(*text);
  }
  UpdateState state = content ? std::move(*content) : default_state();
  state["version"] = std::string(APP_VERSION);
  state["build"] = app_build_number();
  return state;
}

Done save_unlocked(const fw::AppHandle& app, const UpdateState& state) {
  auto dir = updates_dir(app);
  if (!is_ok(dir)) return Failure{failure_text(dir)};
  const auto& folder = std::get<std::filesystem::path>(dir);
  std::string bytes;
  try {
    // Compact, keys in byte order (the map is sorted), only the escapes JSON
    // needs, other characters as UTF-8. Invalid UTF-8 in a string throws.
    bytes = state.dump();
  } catch (const Json::exception&) {
    return Failure{"Durum yazılamadı"};
  }
  // A file the loader would refuse would lose the whole state at the next
  // load: not written, and the one in place stays.
  if (bytes.size() > STATE_FILE_MAX_BYTES) return Failure{"Durum yazılamadı"};
  // state.tmp is locked from its truncation to the rename, so another copy of
  // the program saving at the same moment waits instead of emptying it. A
  // failed write removes it; a failed rename leaves it, holding the new text.
  auto created = fs::TempFile::create(folder / "state.tmp");
  if (!std::holds_alternative<fs::TempFile>(created)) return Failure{"Durum yazılamadı"};
  auto& temporary = std::get<fs::TempFile>(created);
  if (temporary.write(bytes)) {
    temporary.discard();
    return Failure{"Durum yazılamadı"};
  }
  if (temporary.rename_to(folder / "state.json")) return Failure{"Durum kaydedilemedi"};
  // The state is in place; no flush was asked for, so a failing close loses
  // nothing that the save promised.
  (void)temporary.close();
  if (save_observer()) save_observer()(state);
  return std::monostate{};
}

}  // namespace

std::optional<UpdateState> parse_state_file(std::string_view bytes) {
  auto parsed = json::parse_strict(bytes);
  if (!parsed) return std::nullopt;
  if (parsed->is_object()) return std::move(*parsed);
  if (parsed->is_null()) return Json::object();
  // Any other top-level value counts as no file.
  return std::nullopt;
}

Result<std::filesystem::path> updates_dir(const fw::AppHandle& app) {
  std::optional<std::filesystem::path> base = app ? app->app_data_dir() : std::nullopt;
  if (!base || base->empty()) return Failure{"Uygulama dizini yok"};
  std::filesystem::path dir = *base / "updates";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // create_directories reports no error for an existing non-folder on some
  // paths; what counts is that a folder is there.
  if (ec || !std::filesystem::is_directory(dir, ec)) return Failure{"Güncelleme dizini yazılamadı"};
  return dir;
}

UpdateState load_update_state(const fw::AppHandle& app) {
  return load_unlocked(app);
}

Done save_update_state(const fw::AppHandle& app, const UpdateState& state) {
  std::lock_guard lock(state_mutex());
  return save_unlocked(app, state);
}

Result<UpdateState> edit_update_state(const fw::AppHandle& app,
                                      const std::function<Result<bool>(UpdateState&)>& edit) {
  std::lock_guard lock(state_mutex());
  UpdateState state = load_unlocked(app);
  auto decision = edit(state);
  if (!is_ok(decision)) return Failure{failure_text(decision)};
  if (!std::get<bool>(decision)) return state;
  if (auto saved = save_unlocked(app, state); !is_ok(saved)) return Failure{failure_text(saved)};
  return state;
}

Result<UpdateState> update_state(const fw::AppHandle& app,
                                 const std::function<void(UpdateState&)>& change) {
  return edit_update_state(app, [&](UpdateState& state) -> Result<bool> {
    change(state);
    return true;
  });
}

Result<UpdateState> set_update_phase(const fw::AppHandle& app, std::string_view phase,
                                     std::string_view message) {
  return update_state(app, [&](UpdateState& state) {
    state["phase"] = std::string(phase);
    state["message"] = std::string(message);
  });
}

namespace testing {
void set_state_save_observer(std::function<void(const UpdateState&)> observer) {
  std::lock_guard lock(state_mutex());
  save_observer() = std::move(observer);
}
}  // namespace testing

uint64_t app_build_number() {
  static const uint64_t build = [] {
    const auto parts = std::get<VersionParts>(parse_version(APP_VERSION));
    return parts[0] * 1000000 + parts[1] * 1000 + parts[2];
  }();
  return build;
}

Failure fail_with_message(std::string_view text) {
  return Failure{std::string(text)};
}

UpdaterClock updater_clock() {
  return &clock::unix_now;
}

}  // namespace okd::updates
