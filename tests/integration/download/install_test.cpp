// update_install through the router: the package checked against a fresh
// catalog, held open while the (injected) launcher starts it, and what each
// failure leaves; launch_installer itself against a fake pkexec.
#include <gtest/gtest.h>

#include "fixture.h"
#include "support/file_faults.h"

namespace okd::download_test {
namespace {

const std::string kPackage = package_body(200000, 5);
constexpr const char* kRequested =
    "Inno Setup açıldı; başarı sonraki uygulama açılışında doğrulanacak";
constexpr const char* kLaunchFailed = "Windows kurulum izni verilmedi veya Inno Setup açılamadı";

// Fifo: a FIFO in the package's place, which must not hold up the install;
// Linked: a link to a copy of the package elsewhere, which is not followed.
enum class Package { AsDownloaded, Deleted, BytesChanged, Longer, Fifo, Linked };

struct InstallCase {
  const char* name = "";
  Json state = Json::object();    // keys over a ready state
  Json release = Json::object();  // keys over the fresh catalog's release of kPackage
  uint64_t expires = kNow + 3600;
  Package package = Package::AsDownloaded;
  std::string meta = R"({"app":"orvane-keth","api_version":1,"backend_version":"1.4.0"})";
  // Expected; none: success.
  std::optional<std::string> error = std::nullopt;
  bool fetched = true;  // the catalog was asked for
  friend void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.name; }
};

class Install : public PackageFixture, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(Install, ChecksThePackageAgainstAFreshCatalog) {
  const InstallCase& c = GetParam();
  Json state = state_with({{"phase", "ready"},
                           {"message", "İmzalı katalog/hash doğrulandı; kuruluma hazır"},
                           {"release", Json{{"stored", "by the last check"}}}});
  for (auto& [k, v] : c.state.items()) state[k] = v;
  write_state(state);
  // The kept catalog offers nothing: the install must not use it.
  write_bytes(catalog_file(), signed_catalog(payload_bytes(Json::array())));
  servers_.set_catalog(Reply::json(signed_catalog(
      payload_bytes(Json::array({release_for(kPackage, "/p", c.release)}), c.expires))));
  servers_.set_meta(Reply::json(c.meta));
  switch (c.package) {
    case Package::AsDownloaded:
      write_bytes(installer_file(), kPackage);
      break;
    case Package::Deleted:
      break;
    case Package::BytesChanged: {
      std::string changed = kPackage;
      changed[changed.size() / 2] ^= 1;
      write_bytes(installer_file(), changed);
      break;
    }
    case Package::Longer:
      write_bytes(installer_file(), kPackage + "x");
      break;
    case Package::Fifo:
      okd::testing::make_fifo(installer_file());
      break;
    case Package::Linked:
      write_bytes(root_ / "elsewhere.exe", kPackage);
      fs::create_symlink(root_ / "elsewhere.exe", installer_file());
      break;
  }
  const FileStamp before = stamp(state_file());

  const Outcome out = invoke("update_install");

  EXPECT_FALSE(updates::update_busy().read());
  EXPECT_FALSE(process_holds_open(installer_file())) << "the package stayed open";
  EXPECT_EQ(servers_.count("/stable.json"), c.fetched ? 1u : 0u);
  const auto seen = launches();
  if (c.error) {
    EXPECT_EQ(out.error, c.error);
    EXPECT_TRUE(stamp(state_file()) == before) << "a refused install changed the state";
    EXPECT_TRUE(seen.empty());
    return;
  }
  ASSERT_TRUE(out.value) << out.error.value_or("");
  const Json after = read_state();
  EXPECT_EQ(*out.value, after);
  EXPECT_EQ(after.at("phase"), "install_requested");
  EXPECT_EQ(after.at("message"), kRequested);
  EXPECT_EQ(after.at("expected_build"), 4000);
  EXPECT_EQ(after.at("release"), state.at("release"));
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].package, installer_file());
  EXPECT_TRUE(seen[0].held_open) << "the package was not held open while it was started";
  EXPECT_EQ(seen[0].state, after) << "the state is saved before the start";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Install,
    ::testing::Values(
        InstallCase{.name = "Started"},
        InstallCase{.name = "NotReadyAvailable",
                    .state = {{"phase", "available"}},
                    .error = "Önce paketi indirin/doğrulayın",
                    .fetched = false},
        InstallCase{.name = "NotReadyInstallRequested",
                    .state = {{"phase", "install_requested"}},
                    .error = "Önce paketi indirin/doğrulayın",
                    .fetched = false},
        InstallCase{.name = "NotReadyOtherCase",
                    .state = {{"phase", "Ready"}},
                    .error = "Önce paketi indirin/doğrulayın",
                    .fetched = false},
        InstallCase{.name = "NoPhase",
                    .state = {{"phase", nullptr}},
                    .error = "Önce paketi indirin/doğrulayın",
                    .fetched = false},
        // A newer release since the download: its package is another one.
        InstallCase{.name = "NewerReleaseOtherSize",
                    .release = {{"version", "0.4.1"}, {"build", 4001}, {"size", 200001}},
                    .error = "Paket boyutu değişmiş"},
        InstallCase{.name = "NewerReleaseOtherDigest",
                    .release = {{"version", "0.4.1"},
                                {"build", 4001},
                                {"sha256", sha256_hex(package_body(200000, 6))}},
                    .error = "Paket hash değişmiş; çalıştırılmadı"},
        InstallCase{.name = "UpperCaseDigest",
                    .release = {{"sha256", upper_case(sha256_hex(kPackage))}},
                    .error = "Paket hash değişmiş; çalıştırılmadı"},
        InstallCase{.name = "DigestDiffersInItsLastDigit",
                    .release = {{"sha256", last_digit_changed(sha256_hex(kPackage))}},
                    .error = "Paket hash değişmiş; çalıştırılmadı"},
        InstallCase{.name = "PackageDeleted",
                    .package = Package::Deleted,
                    .error = "Hazır paket açılamadı"},
        InstallCase{.name = "PackageBytesChanged",
                    .package = Package::BytesChanged,
                    .error = "Paket hash değişmiş; çalıştırılmadı"},
        InstallCase{
            .name = "PackageGrew", .package = Package::Longer, .error = "Paket boyutu değişmiş"},
        InstallCase{
            .name = "PackageIsAFifo", .package = Package::Fifo, .error = "Hazır paket açılamadı"},
        InstallCase{
            .name = "PackageIsALink", .package = Package::Linked, .error = "Hazır paket açılamadı"},
        InstallCase{.name = "CatalogExpired",
                    .expires = kNow,
                    .error = "Katalog süresi dolmuş/sürümü uyumsuz"},
        InstallCase{.name = "ServerOutsideRange",
                    .meta = R"({"app":"orvane-keth","api_version":1,"backend_version":"2.0.1"})",
                    .error = "Bağlı sunucu sürümü bu yayınla uyumsuz"},
        InstallCase{.name = "NothingNewer",
                    .release = {{"version", "0.3.15"}, {"build", 3015}},
                    .error = "Yeni sürüm yok"},
        InstallCase{.name = "ChannelWithoutRelease",
                    .state = {{"channel", "test"}},
                    .error = "Bu platform için yayın yok"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PackageFixture, FailedLaunchWritesTheErrorAndKeepsTheExpectedBuild) {
  write_state(state_with({{"phase", "ready"}}));
  servers_.set_catalog(
      Reply::json(signed_catalog(payload_bytes(Json::array({release_for(kPackage, "/p")})))));
  write_bytes(installer_file(), kPackage);
  launch_failure_ = kLaunchFailed;

  const Outcome out = invoke("update_install");

  EXPECT_EQ(out.error, kLaunchFailed);
  const Json after = read_state();
  EXPECT_EQ(after.at("phase"), "error");
  EXPECT_EQ(after.at("message"), kLaunchFailed);
  EXPECT_EQ(after.at("expected_build"), 4000);
  EXPECT_FALSE(process_holds_open(installer_file()));
  EXPECT_FALSE(updates::update_busy().read());
  EXPECT_EQ(file_summary(installer_file()), summary(kPackage));
}

TEST_F(PackageFixture, StateThatCannotBeSavedStartsNothing) {
  write_state(state_with({{"phase", "ready"}}));
  servers_.set_catalog(
      Reply::json(signed_catalog(payload_bytes(Json::array({release_for(kPackage, "/p")})))));
  write_bytes(installer_file(), kPackage);
  fs::create_directories(updates() / "state.tmp");

  const Outcome out = invoke("update_install");

  EXPECT_EQ(out.error, "Durum yazılamadı");
  EXPECT_EQ(read_state().at("phase"), "ready");
  EXPECT_TRUE(launches().empty());
  EXPECT_FALSE(process_holds_open(installer_file()));
}

TEST_F(PackageFixture, SecondInstallWhileOneRunsIsRefused) {
  write_state(state_with({{"phase", "ready"}}));
  servers_.set_catalog(
      Reply::json(signed_catalog(payload_bytes(Json::array({release_for(kPackage, "/p")})))));
  servers_.hold_catalog();
  write_bytes(installer_file(), kPackage);

  auto first = std::make_shared<fw::testing::RecordingResolver>();
  start("update_install", Json::object(), first);
  ASSERT_TRUE(servers_.https().wait_for_requests(1, std::chrono::seconds(20)));
  const FileStamp running = stamp(state_file());

  const Outcome second = invoke("update_install");
  EXPECT_EQ(second.error, "Güncelleme sürüyor");
  EXPECT_TRUE(stamp(state_file()) == running);
  EXPECT_TRUE(updates::update_busy().read()) << "the refusal released the running install's flag";

  servers_.open_gate();
  ASSERT_TRUE(first->wait(std::chrono::seconds(30)));
  ASSERT_TRUE(first->value) << first->error.value_or("");
  EXPECT_EQ(first->value->at("phase"), "install_requested");
  EXPECT_EQ(launches().size(), 1u);
}

// The page check comes first: from the server's interface, another site or
// a window whose address is unknown, a ready package is neither checked nor
// started and nothing is written.
TEST_F(PackageFixture, RemoteOrUnknownPageStartsNothing) {
  write_state(state_with({{"phase", "ready"}}));
  servers_.set_catalog(
      Reply::json(signed_catalog(payload_bytes(Json::array({release_for(kPackage, "/p")})))));
  write_bytes(installer_file(), kPackage);
  const FileStamp before = stamp(state_file());
  struct Case {
    std::optional<std::string> committed;
    const char* error;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8000/ui/", "Uzak panel native güncelleme komutunu çalıştıramaz"},
      {"https://100.101.102.103:8000/ui/", "Uzak panel native güncelleme komutunu çalıştıramaz"},
      {std::nullopt, "Pencere doğrulanamadı"},
      {"index.html", "Pencere doğrulanamadı"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.committed.value_or("(nothing committed)"));
    window_->set_committed_url(c.committed);
    const Outcome out = invoke("update_install");
    EXPECT_EQ(out.error, c.error);
    EXPECT_FALSE(out.value);
    EXPECT_FALSE(updates::update_busy().read());
  }
  EXPECT_TRUE(launches().empty());
  EXPECT_EQ(servers_.count("/stable.json"), 0u);
  EXPECT_TRUE(stamp(state_file()) == before);
  EXPECT_FALSE(process_holds_open(installer_file()));

  // The same package from the local page is started: the refusals above were
  // the page check's alone.
  window_->set_committed_url(std::string(kLocalPage));
  const Outcome local = invoke("update_install");
  ASSERT_TRUE(local.value) << local.error.value_or("");
  EXPECT_EQ(launches().size(), 1u);
}

// The real launcher: pkexec (a fake one on PATH here) gets the package and
// the three switches as separate arguments; no shell splits or expands them.
TEST_F(PackageFixture, LauncherStartsPkexecWithSeparateArguments) {
  const fs::path bin = root_ / "bin";
  const fs::path log = root_ / "pkexec-args";
  write_bytes(bin / "pkexec", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"" +
                                  log.string() + ".tmp\"\nmv \"" + log.string() + ".tmp\" \"" +
                                  log.string() + "\"\n");
  fs::permissions(bin / "pkexec", fs::perms::owner_all);
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (bin.string() + ":" + old_path).c_str(), 1);
  const fs::path package = root_ / "dir with space" / "Setup $(x).exe";
  write_bytes(package, "pkg");

  const auto started = updates::launch_installer(package);
  ::setenv("PATH", old_path.c_str(), 1);

  ASSERT_TRUE(is_ok(started)) << failure_text(started);
  // Not waited for: the arguments show up once the fake has run.
  for (int i = 0; i < 400 && !fs::exists(log); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(read_bytes(log),
            package.string() + "\n/TYPE=client\n/COMPONENTS=desktop\n/CLIENTUPDATE=1\n");
}

TEST_F(PackageFixture, LauncherWithoutPkexecGivesTheLaunchText) {
  const std::string old_path = std::getenv("PATH");
  ::setenv("PATH", (root_ / "empty").c_str(), 1);
  const auto started = updates::launch_installer(root_ / "x.exe");
  ::setenv("PATH", old_path.c_str(), 1);
  ASSERT_FALSE(is_ok(started));
  EXPECT_EQ(failure_text(started), kLaunchFailed);
}

}  // namespace
}  // namespace okd::download_test
