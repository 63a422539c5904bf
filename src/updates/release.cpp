#include "updates/release.h"

#include <algorithm>
#include <vector>

#include "platform/fs/fs.h"
#include "platform/json/json.h"
#include "platform/process/process.h"
#include "platform/unicode/unicode.h"
#include "platform/url/url.h"
#include "updates/json_values.h"
#include "updates/version.h"

namespace okd::updates {
namespace {

bool string_equals(const Json& object, std::string_view key, std::string_view expected) {
  const auto* v = member(object, key);
  return v != nullptr && v->is_string() && v->get_ref<const std::string&>() == expected;
}

bool is_sha256_hex(const Json& object) {
  const auto* v = member(object, "sha256");
  if (v == nullptr || !v->is_string()) return false;
  const auto& text = v->get_ref<const std::string&>();
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// connection.json is a few dozen bytes; anything this large is not ours. As
// the connection page does, a link is followed to a regular file only.
constexpr uint64_t kConnectionFileMaxBytes = 65536;

std::optional<std::string> saved_server(const fw::AppHandle& app) {
  auto dir = updates_dir(app);
  if (!is_ok(dir)) return std::nullopt;
  const auto app_dir = std::get<std::filesystem::path>(dir).parent_path();
  auto bytes =
      fs::read_file(app_dir / "connection.json", kConnectionFileMaxBytes, fs::Links::Follow);
  const auto* text = std::get_if<std::string>(&bytes);
  if (text == nullptr) return std::nullopt;
  // Only a repeated `last_server` makes the file unusable; other keys are
  // skipped whatever they hold, as the connection page reads the file.
  auto saved = json::parse_strict_unique_key(*text, "last_server");
  if (!saved || !saved->is_object()) return std::nullopt;
  return string_member(*saved, "last_server");
}

}  // namespace

std::optional<CatalogRelease> next_matching_release(const Json& releases, std::size_t& position,
                                                    std::string_view channel) {
  if (!releases.is_array()) {
    position = 0;
    return std::nullopt;
  }
  while (position < releases.size()) {
    const Json& candidate = releases[position++];
    if (candidate.is_object() && string_equals(candidate, "product", "desktop") &&
        string_equals(candidate, "platform", "windows") &&
        string_equals(candidate, "architecture", "x86_64") &&
        string_equals(candidate, "channel", channel)) {
      return candidate;
    }
  }
  return std::nullopt;
}

ReleaseChoice select_release(const CatalogPayload& payload, std::string_view channel) {
  const auto* releases = member(payload, "releases");
  if (releases == nullptr || !releases->is_array()) return Failure{"Yayın listesi yok"};

  std::vector<CatalogRelease> matching;
  std::size_t position = 0;
  while (auto release = next_matching_release(*releases, position, channel))
    matching.push_back(std::move(*release));
  if (matching.empty()) return Failure{"Bu platform için yayın yok"};

  // Stable: among equal keys the one standing last in the catalog wins.
  std::stable_sort(matching.begin(), matching.end(), release_order_less);
  CatalogRelease& newest = matching.back();

  const auto version_text = string_member(newest, "version");
  if (!version_text) return Failure{"Sürüm eksik"};
  auto version = parse_version(*version_text);
  if (!is_ok(version)) return Failure{failure_text(version)};
  const auto build = unsigned_member(newest, "build");
  if (!build) return Failure{"Build eksik"};

  const auto running = std::get<VersionParts>(parse_version(APP_VERSION));
  const auto order = compare_versions(std::get<VersionParts>(version), running);
  const bool newer = order != 0 ? order > 0 : app_build_number() < *build;
  if (!newer) return NoUpdate{};
  if (*build <= app_build_number()) return Failure{"Build düşürme reddedildi"};

  const auto protocol_min = unsigned_member(newest, "protocol_min");
  const auto protocol_max = unsigned_member(newest, "protocol_max");
  if (!string_equals(newest, "install_kind", "inno-setup") ||
      !string_equals(newest, "package_signature", "ed25519-catalog") || !protocol_min ||
      *protocol_min > CLIENT_PROTOCOL || !protocol_max || *protocol_max < CLIENT_PROTOCOL) {
    return Failure{"Paket/protokol uyumsuz"};
  }

  const auto size = unsigned_member(newest, "size");
  if (!size) return Failure{"Boyut eksik"};
  if (*size < 1 || *size > PACKAGE_MAX_BYTES) return Failure{"Paket boyut sınırı"};
  if (!is_sha256_hex(newest)) return Failure{"Hash eksik/geçersiz"};

  auto package = check_release_url(string_member(newest, "package_url").value_or(""));
  if (!is_ok(package)) return Failure{failure_text(package)};

  return OfferedRelease{std::move(newest)};
}

Done check_server_compat(const CatalogRelease& release,
                         const std::optional<std::string>& server_version) {
  if (!server_version) return std::monostate{};
  auto server = parse_version(*server_version);
  if (!is_ok(server)) return Failure{failure_text(server)};
  const auto& server_parts = std::get<VersionParts>(server);

  const auto min_text = string_member(release, "backend_min");
  if (!min_text) return Failure{"Backend minimum eksik"};
  auto min = parse_version(*min_text);
  if (!is_ok(min)) return Failure{failure_text(min)};
  if (compare_versions(server_parts, std::get<VersionParts>(min)) < 0)
    return Failure{"Bağlı sunucu sürümü bu yayınla uyumsuz"};

  const auto max_text = string_member(release, "backend_max");
  if (!max_text) return Failure{"Backend maximum eksik"};
  auto max = parse_version(*max_text);
  if (!is_ok(max)) return Failure{failure_text(max)};
  if (compare_versions(server_parts, std::get<VersionParts>(max)) > 0)
    return Failure{"Bağlı sunucu sürümü bu yayınla uyumsuz"};
  return std::monostate{};
}

Done check_windows_version(const CatalogRelease& release) {
  const auto ran = process::run_captured(
      "powershell.exe",
      {"-NoProfile", "-NonInteractive", "-Command", "[Environment]::OSVersion.Version.ToString()"});
  if (!ran.started || ran.timed_out || ran.exit_code != 0)
    return Failure{"İşletim sistemi sürümü okunamadı"};

  // Invalid UTF-8 is never trimmed and never parses as a version, exactly as
  // its replacement characters would not.
  const std::string output = unicode::trim_white_space(ran.out);
  std::string joined;
  std::size_t start = 0;
  for (int piece = 0; piece < 3; ++piece) {
    const std::size_t dot = output.find('.', start);
    if (piece > 0) joined.push_back('.');
    joined.append(output, start, dot == std::string::npos ? std::string::npos : dot - start);
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  auto windows = parse_version(joined);
  if (!is_ok(windows)) return Failure{failure_text(windows)};

  const auto min_text = string_member(release, "min_os");
  if (!min_text) return Failure{"Minimum OS eksik"};
  auto min = parse_version(*min_text);
  if (!is_ok(min)) return Failure{failure_text(min)};
  if (compare_versions(std::get<VersionParts>(windows), std::get<VersionParts>(min)) < 0)
    return Failure{"İşletim sistemi uyumsuz"};
  return std::monostate{};
}

std::optional<std::string> connected_server_version(const fw::AppHandle& app,
                                                    const NetOptions& options) {
  const auto last_server = saved_server(app);
  if (!last_server) return std::nullopt;
  const auto address = url::parse(*last_server);
  if (!address || (address->scheme != "http" && address->scheme != "https") ||
      !address->username.empty() || address->has_password()) {
    return std::nullopt;
  }
  auto client = update_http_client(options);
  if (!is_ok(client)) return std::nullopt;

  const BoundedBody got =
      get_bounded(*std::get<0>(client), trim_trailing_slashes(*last_server) + "/api/v1/meta", {},
                  META_MAX_BYTES);
  if (!got.outcome.got_status || got.status != 200 || got.too_big || got.outcome.error)
    return std::nullopt;

  const auto meta = json::parse_strict(got.body);
  if (!meta || !meta->is_object() || !string_equals(*meta, "app", "orvane-keth"))
    return std::nullopt;
  if (unsigned_member(*meta, "api_version") != 1u) return std::nullopt;
  return string_member(*meta, "backend_version");
}

std::string trim_trailing_slashes(std::string_view text) {
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}

}  // namespace okd::updates
