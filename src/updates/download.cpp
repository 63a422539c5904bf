#include "updates/download.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>

#include "platform/crypto/crypto.h"
#include "platform/fs/fs.h"
#include "platform/fs/temp_file.h"
#include "platform/http/http.h"
#include "updates/busy.h"
#include "updates/catalog.h"
#include "updates/json_values.h"
#include "updates/page_check.h"
#include "updates/release.h"

namespace okd::updates {
namespace {

constexpr std::string_view kNoCatalogText = "Önce kataloğu kontrol edin";
constexpr std::string_view kNothingNewerText = "Yeni sürüm yok";
constexpr std::string_view kNoRoomText = "Yetersiz disk alanı";
constexpr std::string_view kInterruptedText = "İndirme kesildi";
constexpr std::string_view kNotDirectText = "Paket doğrudan200 dönmedi";
constexpr std::string_view kTooBigText = "Paket çok büyük";
constexpr std::string_view kWriteFailedText = "Disk yazımı başarısız";
constexpr std::string_view kFlushFailedText = "Disk kaydı başarısız";
constexpr std::string_view kMismatchText = "Boyut/hash doğrulanamadı; çalıştırılmadı";

// True when something of that name exists (its metadata can be read), a
// dangling symbolic link included.
bool entry_exists(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Everything of the download after the busy flag, up to the ready state.
// part is the open update.part from its creation on, so that the caller can
// remove it while it still holds it.
Result<UpdateState> download_steps(const fw::AppHandle& app, const UpdaterOptions& options,
                                   std::optional<fs::TempFile>& part) {
  auto dir = updates_dir(app);
  if (!is_ok(dir)) return Failure{failure_text(dir)};
  const auto& folder = std::get<std::filesystem::path>(dir);

  // The release follows from the kept catalog as it verifies now, never from
  // the release that the last check stored.
  // Only a regular file is read, and never through a link: the check puts it
  // in place by a rename. A larger one is refused as the verifier refuses
  // such bytes, without reading them.
  auto bytes = fs::read_file(folder / "catalog.json", CATALOG_MAX_BYTES, fs::Links::Refuse);
  if (auto* ec = std::get_if<std::error_code>(&bytes)) {
    if (*ec == std::errc::file_too_large) return fail_with_message(kCatalogTooLargeText);
    return fail_with_message(kNoCatalogText);
  }
  auto payload = verify_catalog(std::get<std::string>(bytes), options.public_key, options.clock);
  if (!is_ok(payload)) return Failure{failure_text(payload)};

  const UpdateState state = load_update_state(app);
  const std::string channel = string_member(state, "channel").value_or(std::string("stable"));
  ReleaseChoice choice = select_release(std::get<CatalogPayload>(payload), channel);
  if (auto* refused = std::get_if<Failure>(&choice)) return std::move(*refused);
  if (std::holds_alternative<NoUpdate>(choice)) return fail_with_message(kNothingNewerText);
  const CatalogRelease release = std::move(std::get<OfferedRelease>(choice).release);

  if (auto os = check_windows_version(release); !is_ok(os)) return Failure{failure_text(os)};

  // select_release guarantees 1 to PACKAGE_MAX_BYTES, so the sum below fits.
  const uint64_t size = unsigned_member(release, "size").value_or(0);
  auto free_bytes = map_free_space_error(options.free_space ? options.free_space(folder)
                                                            : fs::free_disk_space(folder));
  if (!is_ok(free_bytes)) return Failure{failure_text(free_bytes)};
  if (std::get<uint64_t>(free_bytes) < 2 * size + DISK_SPARE_BYTES)
    return fail_with_message(kNoRoomText);

  if (auto phase = set_update_phase(app, "downloading", "İndiriliyor"); !is_ok(phase))
    return Failure{failure_text(phase)};

  const std::filesystem::path part_path = folder / kPartFileName;
  auto created = fs::TempFile::create(part_path);
  if (auto* ec = std::get_if<std::error_code>(&created)) {
    return Failure{failure_text(map_file_open_error(*ec))};
  }
  part.emplace(std::move(std::get<fs::TempFile>(created)));

  auto client = update_http_client(options.net);
  if (!is_ok(client)) return Failure{failure_text(client)};
  auto address = check_release_url(string_member(release, "package_url").value_or(std::string()));
  if (!is_ok(address)) return Failure{failure_text(address)};

  // Each chunk is counted, hashed and written as it arrives and then dropped:
  // the package is never held in memory, and a chunk that would carry the
  // total past `size` is neither hashed nor written.
  long status = 0;
  uint64_t total = 0;
  bool too_big = false;
  bool write_failed = false;
  crypto::Sha256 digest;
  const http::Outcome outcome = std::get<0>(client)->get(
      std::get<url::Url>(address).href(), {},
      [&](const http::Response& head) {
        status = head.status;
        return head.status == 200 ? http::BodyAction::Continue : http::BodyAction::Stop;
      },
      [&](std::string_view chunk) {
        total += chunk.size();
        if (total > size) {
          too_big = true;
          return http::BodyAction::Stop;
        }
        digest.update(chunk);
        if (part->write(chunk)) {
          write_failed = true;
          return http::BodyAction::Stop;
        }
        return http::BodyAction::Continue;
      });
  if (!outcome.got_status) return fail_with_message(kInterruptedText);
  if (status != 200) return fail_with_message(kNotDirectText);
  if (too_big) return fail_with_message(kTooBigText);
  if (write_failed) return fail_with_message(kWriteFailedText);
  if (outcome.error) return fail_with_message(kInterruptedText);

  // Still open: the file stays locked until it has its new name.
  if (part->flush()) return fail_with_message(kFlushFailedText);

  if (auto phase = set_update_phase(app, "verifying", "Doğrulanıyor"); !is_ok(phase))
    return Failure{failure_text(phase)};

  // Lower-case hexadecimal, compared byte for byte: an upper-case `sha256` in
  // the catalog never matches.
  if (total != size || digest.finish_hex() != string_member(release, "sha256"))
    return fail_with_message(kMismatchText);

  const std::filesystem::path installer = folder / kInstallerFileName;
  if (entry_exists(installer)) {
    std::error_code ec;
    std::filesystem::remove(installer, ec);
    if (auto removed = map_old_installer_removal_error(ec); !is_ok(removed))
      return Failure{failure_text(removed)};
  }
  if (auto stored = map_package_store_error(part->rename_to(installer)); !is_ok(stored))
    return Failure{failure_text(stored)};
  // A close that fails after the flush may still report lost data (network
  // file systems report write errors there), so it counts as the flush.
  if (part->close()) return fail_with_message(kFlushFailedText);

  return set_update_phase(app, "ready", "İmzalı katalog/hash doğrulandı; kuruluma hazır");
}

}  // namespace

Result<uint64_t> map_free_space_error(std::variant<uint64_t, std::error_code> free_bytes) {
  if (auto* bytes = std::get_if<uint64_t>(&free_bytes)) return *bytes;
  return fail_with_message("Disk alanı okunamadı");
}

Done map_file_open_error(std::error_code ec) {
  if (ec) return fail_with_message("Dosya açılamadı");
  return std::monostate{};
}

Done map_old_installer_removal_error(std::error_code ec) {
  if (ec) return fail_with_message("Eski cache kaldırılamadı");
  return std::monostate{};
}

Done map_package_store_error(std::error_code ec) {
  if (ec) return fail_with_message("Paket saklanamadı");
  return std::monostate{};
}

Result<UpdateState> download_package(const fw::AppHandle& app, const UpdaterOptions& options) {
  // Held from before update.part is created until the ready state is saved:
  // no other copy's download can put its own file under either name meanwhile,
  // so the stored installer is the file that this download hashed.
  BusyHold busy;
  if (!busy.take(app)) return Failure{std::string(kUpdateBusyText)};

  std::optional<fs::TempFile> part;
  auto outcome = download_steps(app, options, part);
  if (auto* failed = std::get_if<Failure>(&outcome)) {
    // The response is gone with download_steps; delete the file (every error
    // ignored), release the flag, and only then write the error, best effort.
    if (part && part->is_open()) {
      part->discard();
    } else if (auto dir = updates_dir(app); is_ok(dir)) {
      fs::remove_unless_held(std::get<std::filesystem::path>(dir) / kPartFileName);
    }
    part.reset();
    busy.release();
    (void)set_update_phase(app, "error", failed->text);
    return outcome;
  }
  busy.release();
  return outcome;
}

Result<UpdateState> update_download(const fw::AppHandle& app, const fw::WebviewWindow& window) {
  if (auto page = require_local_page(window); !is_ok(page)) return Failure{failure_text(page)};
  return download_package(app, updater_options());
}

}  // namespace okd::updates
