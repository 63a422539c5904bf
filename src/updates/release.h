// Choosing the release to offer and checking it against this computer and the
// connected server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "platform/result.h"
#include "updates/catalog.h"
#include "updates/state.h"

namespace okd::updates {

// One element of the payload's `releases`, handed on whole (unknown keys too).
using CatalogRelease = nlohmann::json;

inline constexpr uint64_t PACKAGE_MAX_BYTES = 1073741824;
inline constexpr uint64_t META_MAX_BYTES = 65536;
inline constexpr uint64_t CLIENT_PROTOCOL = 1;

// What select_release answers.
struct OfferedRelease {
  CatalogRelease release;
};
struct NoUpdate {};
using ReleaseChoice = std::variant<OfferedRelease, NoUpdate, Failure>;

// From position on, the next element of releases that is an object with the
// strings "desktop", "windows", "x86_64" and channel as `product`, `platform`,
// `architecture` and `channel`; position moves past it (or to the end).
std::optional<CatalogRelease> next_matching_release(const nlohmann::json& releases,
                                                    std::size_t& position,
                                                    std::string_view channel);

// The newest matching release when it is newer than the running program and
// its fields are acceptable; no update; or the refusal text.
ReleaseChoice select_release(const CatalogPayload& payload, std::string_view channel);

// A known server version must lie within `backend_min`..`backend_max`.
Done check_server_compat(const CatalogRelease& release,
                         const std::optional<std::string>& server_version);

// Asks "powershell.exe" (found on PATH) for the Windows version and compares
// it with `min_os`. Blocks until the program ends.
Done check_windows_version(const CatalogRelease& release);

// The `backend_version` of the server saved in connection.json, or nothing on
// any failure. Blocks the calling worker while it asks the server.
std::optional<std::string> connected_server_version(const fw::AppHandle& app,
                                                    const NetOptions& options = {});

// text without every "/" at its end.
std::string trim_trailing_slashes(std::string_view text);

}  // namespace okd::updates
