#include "updates/install.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/crypto.h"
#include "platform/process/process.h"
#include "updates/busy.h"
#include "updates/catalog.h"
#include "updates/download.h"
#include "updates/json_values.h"
#include "updates/page_check.h"

namespace okd::updates {
namespace {

constexpr size_t kReadBlock = 65536;

// Everything of the installer start after the busy flag, up to the launch.
Result<UpdateState> install_steps(const fw::AppHandle& app, const UpdaterOptions& options) {
  const UpdateState state = load_update_state(app);
  if (string_member(state, "phase") != "ready")
    return fail_with_message("Önce paketi indirin/doğrulayın");

  // A fresh catalog: the package must still be what the release server offers
  // now, not what it offered when it was downloaded.
  auto fetched = fetch_catalog(string_member(state, "source").value_or(std::string()), options.net);
  if (!is_ok(fetched)) return Failure{failure_text(fetched)};
  auto payload = verify_catalog(std::get<std::string>(fetched), options.public_key, options.clock);
  if (!is_ok(payload)) return Failure{failure_text(payload)};

  const std::string channel = string_member(state, "channel").value_or(std::string("stable"));
  ReleaseChoice choice = select_release(std::get<CatalogPayload>(payload), channel);
  if (auto* refused = std::get_if<Failure>(&choice)) return std::move(*refused);
  if (std::holds_alternative<NoUpdate>(choice)) return fail_with_message("Yeni sürüm yok");
  const CatalogRelease release = std::move(std::get<OfferedRelease>(choice).release);

  if (auto os = check_windows_version(release); !is_ok(os)) return Failure{failure_text(os)};
  if (auto server = check_server_compat(release, connected_server_version(app, options.net));
      !is_ok(server))
    return Failure{failure_text(server)};

  auto dir = updates_dir(app);
  if (!is_ok(dir)) return Failure{failure_text(dir)};
  const std::filesystem::path package = std::get<std::filesystem::path>(dir) / kInstallerFileName;
  auto verified = verify_package_file(package, release);
  if (!is_ok(verified)) return Failure{failure_text(verified)};
  // Open from here until the function returns: after the launch, or after
  // the phase error of a failed launch is written.
  const fs::SharedReadFile held = std::move(std::get<fs::SharedReadFile>(verified));

  auto requested = update_state(app, [&](UpdateState& s) {
    s["expected_build"] = release.at("build");
    s["phase"] = "install_requested";
    s["message"] = "Inno Setup açıldı; başarı sonraki uygulama açılışında doğrulanacak";
  });
  if (!is_ok(requested)) return requested;

  auto launched = options.launch ? options.launch(package) : launch_installer(package);
  if (!is_ok(launched)) {
    (void)set_update_phase(app, "error", failure_text(launched));
    return Failure{failure_text(launched)};
  }
  return requested;
}

}  // namespace

// Windows opens the package with read sharing only, so that nobody can write
// or delete it until the installer runs. POSIX has no share modes; what the
// open descriptor (fs::SharedReadFile) still guarantees here is that the
// bytes hashed are those of one inode, which a rename or delete of the path
// cannot swap mid-read, and its shared lock marks the file as in use to
// cooperating programs. It does not stop a process of the same user from
// writing into that inode, or from renaming another file to the path after
// the check, before the elevated start opens it by name. The updates folder
// belongs to the user alone, so only the user's own programs can do either.
Result<fs::SharedReadFile> verify_package_file(const std::filesystem::path& package,
                                               const CatalogRelease& release) {
  auto opened = fs::SharedReadFile::open(package);
  if (!std::holds_alternative<fs::SharedReadFile>(opened))
    return fail_with_message("Hazır paket açılamadı");
  fs::SharedReadFile file = std::move(std::get<fs::SharedReadFile>(opened));

  auto length = file.size();
  if (!std::holds_alternative<uint64_t>(length)) return fail_with_message("Paket boyutu okunamadı");
  if (std::get<uint64_t>(length) != unsigned_member(release, "size").value_or(0))
    return fail_with_message("Paket boyutu değişmiş");

  crypto::Sha256 digest;
  std::vector<char> block(kReadBlock);
  for (;;) {
    auto got = file.read(block.data(), block.size());
    if (!std::holds_alternative<size_t>(got)) return fail_with_message("Paket okunamadı");
    const size_t n = std::get<size_t>(got);
    if (n == 0) break;
    digest.update(std::string_view(block.data(), n));
  }
  if (digest.finish_hex() != string_member(release, "sha256"))
    return fail_with_message("Paket hash değişmiş; çalıştırılmadı");
  return file;
}

// Stands in for the shell's elevated start: pkexec asks for the
// administrator's consent and runs the package with the three switches as
// separate arguments, no shell in between. Only a start that fails at once is
// known here; the program does not wait for the installer (nor for pkexec).
Done launch_installer(const std::filesystem::path& package) {
  if (process::spawn_detached(
          "pkexec", {package.string(), "/TYPE=client", "/COMPONENTS=desktop", "/CLIENTUPDATE=1"}))
    return fail_with_message(kLaunchFailedText);
  return std::monostate{};
}

Result<UpdateState> run_installer_start(const fw::AppHandle& app, const UpdaterOptions& options) {
  // Released when this returns: after install_steps has closed the package
  // and written the phase error of a failed launch.
  BusyHold busy;
  if (!busy.take(app)) return Failure{std::string(kInstallBusyText)};
  return install_steps(app, options);
}

Result<UpdateState> update_install(const fw::AppHandle& app, const fw::WebviewWindow& window) {
  if (auto page = require_local_page(window); !is_ok(page)) return Failure{failure_text(page)};
  return run_installer_start(app, updater_options());
}

}  // namespace okd::updates
