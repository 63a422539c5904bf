// The updater's state file, build number and clock. The busy flag: busy.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "platform/clock/clock.h"
#include "platform/result.h"

namespace okd::updates {

using Json = nlohmann::json;

// The JSON object of state.json. Keys are kept sorted; every reader tests the
// type of what it reads.
using UpdateState = Json;

// Success of an operation that answers no value.
using Done = Result<std::monostate>;

inline constexpr std::string_view APP_VERSION = "0.3.15";

// The largest state.json that is read; a larger one counts as unusable. The
// biggest thing the state holds is a release copied from a signed catalog of
// at most 256 KiB; four times that leaves room for the release written out
// again with every number spelled in full, beside the state's own few keys.
inline constexpr uint64_t STATE_FILE_MAX_BYTES = 1 << 20;

// The application folder joined with "updates", created with all missing
// parents. Fails with "Uygulama dizini yok" or "Güncelleme dizini yazılamadı".
Result<std::filesystem::path> updates_dir(const fw::AppHandle& app);

// What the bytes of state.json hold under the file rules: one JSON object is
// used as it is, null as an empty object; anything else, and text that is not
// one JSON value, is nothing.
std::optional<UpdateState> parse_state_file(std::string_view bytes);

// The state in state.json, or the default state when the folder, the file or
// its JSON is unusable (also when it is not a regular file, is a link or is
// larger than STATE_FILE_MAX_BYTES). Never fails. `version` and `build` are always those
// of the running program.
UpdateState load_update_state(const fw::AppHandle& app);

// Writes state.tmp and renames it over state.json. Fails with the text of
// updates_dir, "Durum yazılamadı" (also, with nothing written, for a state
// whose file would be larger than STATE_FILE_MAX_BYTES) or "Durum
// kaydedilemedi". Serialised with update_state; prefer update_state, which
// loads under the same lock.
Done save_update_state(const fw::AppHandle& app, const UpdateState& state);

// Every load-change-save of state.json in this process goes through here: one
// lock, held only while the state is loaded, changed and saved (never across a
// network request, a process start or a wait), so two writers cannot drop each
// other's changes. Answers the state as saved, or the save's failure text.
Result<UpdateState> update_state(const fw::AppHandle& app,
                                 const std::function<void(UpdateState&)>& change);

// As update_state, for changes that may decide not to write: the editor
// answers true to save, false to leave the file alone (the loaded state is
// answered), or a failure, which is answered with nothing saved.
Result<UpdateState> edit_update_state(const fw::AppHandle& app,
                                      const std::function<Result<bool>(UpdateState&)>& edit);

// Loads, sets `phase` and `message`, saves; answers the saved state.
Result<UpdateState> set_update_phase(const fw::AppHandle& app, std::string_view phase,
                                     std::string_view message);

// major * 1,000,000 + minor * 1,000 + patch of APP_VERSION: 3015.
uint64_t app_build_number();

// The failure outcome of an operation, holding a copy of text.
Failure fail_with_message(std::string_view text);

namespace testing {
// Tests only: observer sees every state that a save put in place, in the order
// of the saves, while the state's lock is held (so it must not load or save
// the state itself). An empty function removes it.
void set_state_save_observer(std::function<void(const UpdateState&)> observer);
}  // namespace testing

// The updater's clock: whole UNIX seconds. Operations take one so that tests
// can set the time; the program passes updater_clock().
using UpdaterClock = clock::UnixClock;
UpdaterClock updater_clock();

}  // namespace okd::updates
