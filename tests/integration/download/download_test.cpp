// update_download through the router against loopback HTTPS servers: each way
// the download can fail, what a failure leaves behind, and the busy flag.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fixture.h"
#include "support/file_faults.h"

namespace okd::download_test {
namespace {

// Free room a download must leave over beyond two packages; kNeeded adds it up and two cases test
// the sum to the byte.
constexpr uint64_t kSpare = 16777216;
const std::string kPackage = package_body(300000);
// Planted before a download so that a failure can be shown to leave the earlier installer as it
// was.
const std::string kOldInstaller = "the previous installer";
constexpr const char* kTarget = "/OrvaneKeth-0.4.0.exe";
constexpr const char* kReady = "İmzalı katalog/hash doğrulandı; kuruluma hazır";

// What stands at catalog.json when the download starts: no file, a signed catalog whose time limit
// is kNow itself, or one that runs to kNow + 3600. Expired sits on the boundary, so a limit that
// is just reached must already be refused.
enum class Kept { None, Expired, Valid };

// One row of the table. The defaults describe a download that succeeds, so a case names only what
// it changes. The designated initializers must follow the order of these members; moving a member
// breaks the build of cases that set it together with a neighbour.
struct DownloadCase {
  const char* name = "";
  Json state = Json::object();    // keys over an available state
  Json release = Json::object();  // keys over the release of kPackage
  Json extra_releases = Json::array();
  Kept catalog = Kept::Valid;
  // Nothing means that no reply is set for kTarget, which the NotFound case expects to end in the
  // same text as a redirect.
  std::optional<Reply> reply = Reply::text(200, kPackage, "application/octet-stream");
  std::optional<uint64_t> free_space = uint64_t{1} << 40;  // nothing: unreadable
  // WindowsTooOld leaves this alone and raises the release's min_os to 10.0.99999 instead, above
  // build 22631.
  std::optional<std::string> windows = "10.0.22631.0";
  // Expected.
  std::optional<std::string> error = std::nullopt;  // none: success with kPackage
  // Also picks the path through the test: above zero, the request is held and update.part is
  // opened meanwhile; at zero, the command is simply invoked. A case that wrongly expects a
  // request waits 60 seconds and then fails.
  size_t package_requests = 1;
  // Compared only when no error is expected; a failed case must still show kOldInstaller.
  std::string installed = kPackage;  // the installer afterwards
  // GoogleTest finds this through the argument's type and prints the case name rather than the raw
  // bytes of the struct.
  friend void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }
};

class Download : public PackageFixture, public ::testing::WithParamInterface<DownloadCase> {};

// Plants a state, an old installer, a catalog and a leftover update.part, runs the command once,
// then checks the answer, the saved state, the files and the requests made. The checks before the
// branch on c.error hold for success and failure alike.
TEST_P(Download, FollowsTheKeptCatalog) {
  const DownloadCase& c = GetParam();
  // The release here is a marker and not a usable release. A download that took its package from
  // the state instead of catalog.json would fail, and one that stored a release would change the
  // marker. The auto_download key shows likewise that foreign keys survive the saves.
  Json state = state_with({{"phase", "available"},
                           {"message", "Yeni sürüm var"},
                           {"release", Json{{"stored", "by the last check"}}},
                           {"auto_download", true}});
  // Replaces whole top-level keys; nested objects are not merged.
  for (auto& [k, v] : c.state.items()) state[k] = v;
  write_state(state);
  write_bytes(installer_file(), kOldInstaller);

  Json releases = Json::array({release_for(kPackage, kTarget, c.release)});
  for (const auto& r : c.extra_releases) releases.push_back(r);
  const std::string catalog =
      signed_catalog(payload_bytes(releases, c.catalog == Kept::Expired ? kNow : kNow + 3600));
  if (c.catalog != Kept::None) write_bytes(catalog_file(), catalog);
  if (c.reply) packages_.set(kTarget, *c.reply);
  free_space_ = c.free_space;
  set_windows_version(c.windows);
  // A part file left by an interrupted download, with a second name outside
  // the updates folder: the download makes a new file and never writes into
  // the leftover.
  const fs::path spy = root_ / "spy";
  write_bytes(part_file(), "left over");
  // Both names share one file. Truncating and rewriting update.part would change what spy reads,
  // while deleting the name and creating a new file leaves spy with "left over".
  fs::create_hard_link(part_file(), spy);

  // While the package request is held, the new update.part is opened here,
  // so that what the download wrote can be read after the file is deleted.
  Outcome out;
  std::string written;
  if (c.package_requests > 0) {
    // Must come before start: an unheld reply could finish the download, and remove the
    // update.part name, before it is opened below.
    packages_.hold();
    auto resolver = std::make_shared<fw::testing::RecordingResolver>();
    start("update_download", Json::object(), resolver);
    ASSERT_TRUE(packages_.https().wait_for_requests(1, std::chrono::seconds(60)));
    // The descriptor stays on this file even when its name is renamed or deleted, so the bytes can
    // be read after success and failure alike. It has to be opened before the gate, while the name
    // still exists.
    const int part = ::open(part_file().c_str(), O_RDONLY | O_CLOEXEC);
    packages_.open_gate();
    ASSERT_TRUE(resolver->wait(std::chrono::seconds(60))) << "update_download never answered";
    out = Outcome{resolver->value, resolver->error};
    // Checked only after the answer has come, so that a failure here does not leave the test with
    // a download still held at the server.
    ASSERT_GE(part, 0) << "no update.part while the package was requested";
    char buf[65536];
    for (ssize_t n; (n = ::read(part, buf, sizeof buf)) > 0;)
      written.append(buf, static_cast<size_t>(n));
    ::close(part);
  } else {
    out = invoke("update_download");
  }
  EXPECT_EQ(read_bytes(spy), "left over");

  EXPECT_FALSE(updates::update_busy().read());
  EXPECT_FALSE(fs::exists(part_file()));
  const Json after = read_state();
  EXPECT_EQ(after.at("auto_download"), true) << "a key the download does not own was lost";
  EXPECT_EQ(after.at("release"), state.at("release")) << "the download never stores a release";
  if (c.catalog != Kept::None) {
    EXPECT_EQ(read_bytes(catalog_file()), catalog);
  }
  EXPECT_EQ(packages_.count(kTarget), c.package_requests);
  EXPECT_EQ(servers_.https().request_count(), 0u)
      << "neither the catalog source nor the connected server is asked";
  if (c.error) {
    EXPECT_EQ(out.error, c.error);
    EXPECT_EQ(after.at("phase"), "error");
    EXPECT_EQ(after.at("message"), *c.error);
    EXPECT_EQ(file_summary(installer_file()), summary(kOldInstaller));
  } else {
    ASSERT_TRUE(out.value) << out.error.value_or("");
    // The command answers with exactly the state it saved, not with a separate summary.
    EXPECT_EQ(*out.value, after);
    EXPECT_EQ(after.at("phase"), "ready");
    EXPECT_EQ(after.at("message"), kReady);
    EXPECT_EQ(file_summary(installer_file()), summary(c.installed));
  }
  // Whatever reached the file is a prefix of what was sent and never more
  // than the release's size.
  if (c.package_requests > 0 && c.reply && c.reply->body.size() >= written.size()) {
    // OneByteTooLong shows why this matters: with a package of 300000 bytes the server sends
    // 300001, yet at most 300000 may reach the file, so the excess has to be noticed before it is
    // written.
    EXPECT_LE(written.size(), kPackage.size());
    EXPECT_EQ(summary(written), summary(c.reply->body.substr(0, written.size())));
  }
  // The room must be measured where update.part and the installer are stored, not on some other
  // folder.
  for (const auto& folder : free_space_folders_) EXPECT_EQ(folder, updates());
  // No header of the download's own: no Cache-Control as for the catalog.
  for (const auto& r : packages_.https().requests()) EXPECT_FALSE(r.has_header("Cache-Control"));
}

// Twice the package plus the spare: for 300000 bytes, 600000 + 16777216 = 17377216. That much room
// passes and 17377215 is refused. It must stay below kPackage and kSpare, since objects at
// namespace scope in one file are initialised from top to bottom.
const uint64_t kNeeded = 2 * kPackage.size() + kSpare;

// The refusals that set package_requests to 0 are decided before the package server is contacted;
// the later failures need its reply. Shorter is a complete reply one byte short and fails the size
// and hash check, while CutMidBody breaks off at half of the body and counts as an interrupted
// download. The names become test names, so they must be unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Download,
    ::testing::Values(
        DownloadCase{.name = "Stored"},
        // The server range is the check's and the install's business, not the
        // download's: the connected server is not asked.
        DownloadCase{.name = "ServerRangeNotApplied", .release = {{"backend_min", "9.0.0"}}},
        DownloadCase{.name = "FromAnyPhase", .state = {{"phase", "error"}, {"message", "x"}}},
        DownloadCase{.name = "FromReady", .state = {{"phase", "ready"}}},
        DownloadCase{.name = "ExactlyEnoughRoom", .free_space = kNeeded},
        DownloadCase{.name = "OneByteShort",
                     .free_space = kNeeded - 1,
                     .error = "Yetersiz disk alanı",
                     .package_requests = 0},
        DownloadCase{.name = "FreeSpaceUnreadable",
                     .free_space = std::nullopt,
                     .error = "Disk alanı okunamadı",
                     .package_requests = 0},
        DownloadCase{.name = "NoCatalog",
                     .catalog = Kept::None,
                     .error = "Önce kataloğu kontrol edin",
                     .package_requests = 0},
        DownloadCase{.name = "CatalogExpiredSinceTheCheck",
                     .catalog = Kept::Expired,
                     .error = "Katalog süresi dolmuş/sürümü uyumsuz",
                     .package_requests = 0},
        DownloadCase{.name = "NothingNewer",
                     .release = {{"version", "0.3.15"}, {"build", 3015}},
                     .error = "Yeni sürüm yok",
                     .package_requests = 0},
        DownloadCase{.name = "ChannelWithoutRelease",
                     .state = {{"channel", "test"}},
                     .error = "Bu platform için yayın yok",
                     .package_requests = 0},
        DownloadCase{.name = "ReleaseRefused",
                     .release = {{"size", 0}},
                     .error = "Paket boyut sınırı",
                     .package_requests = 0},
        DownloadCase{.name = "WindowsTooOld",
                     .release = {{"min_os", "10.0.99999"}},
                     .error = "İşletim sistemi uyumsuz",
                     .package_requests = 0},
        DownloadCase{.name = "Redirect",
                     .reply = Reply::redirect(302, "/elsewhere.exe"),
                     .error = "Paket doğrudan200 dönmedi"},
        DownloadCase{
            .name = "NotFound", .reply = std::nullopt, .error = "Paket doğrudan200 dönmedi"},
        DownloadCase{.name = "OneByteTooLong",
                     .reply = Reply::text(200, kPackage + "x"),
                     .error = "Paket çok büyük"},
        DownloadCase{.name = "Shorter",
                     .reply = Reply::text(200, kPackage.substr(0, kPackage.size() - 1)),
                     .error = "Boyut/hash doğrulanamadı; çalıştırılmadı"},
        DownloadCase{.name = "Empty",
                     .reply = Reply::text(200, ""),
                     .error = "Boyut/hash doğrulanamadı; çalıştırılmadı"},
        DownloadCase{.name = "OtherBytes",
                     .reply = Reply::text(200, package_body(kPackage.size(), 2)),
                     .error = "Boyut/hash doğrulanamadı; çalıştırılmadı"},
        DownloadCase{.name = "UpperCaseDigest",
                     .release = {{"sha256", upper_case(sha256_hex(kPackage))}},
                     .error = "Boyut/hash doğrulanamadı; çalıştırılmadı"},
        DownloadCase{.name = "DigestDiffersInItsLastDigit",
                     .release = {{"sha256", last_digit_changed(sha256_hex(kPackage))}},
                     .error = "Boyut/hash doğrulanamadı; çalıştırılmadı"},
        // Every byte sent is hashed and the digest matches them, but the
        // catalog promised one byte more.
        DownloadCase{.name = "SizeOneMoreThanTheHashedBytes",
                     .release = {{"size", kPackage.size() + 1}},
                     .error = "Boyut/hash doğrulanamadı; çalıştırılmadı"},
        DownloadCase{.name = "CutMidBody",
                     .reply = Reply::text(200, kPackage).cut_after(kPackage.size() / 2),
                     .error = "İndirme kesildi"}),
    [](const auto& info) { return std::string(info.param.name); });

// With the channel changed after the check, the kept catalog is read for the
// new channel.
TEST_F(PackageFixture, ChannelChangedAfterTheCheck) {
  const std::string test_package = package_body(123457, 9);
  Json test_release = release_for(test_package, "/test.exe",
                                  {{"channel", "test"}, {"version", "0.5.0"}, {"build", 5000}});
  // Both channels' releases are in one catalog, so picking the first entry, or the one of the
  // earlier channel, would install kPackage.
  write_bytes(catalog_file(), signed_catalog(payload_bytes(Json::array(
                                  {release_for(kPackage, kTarget), std::move(test_release)}))));
  write_state(state_with({{"phase", "idle"}, {"channel", "test"}}));
  // Served as well, so that a wrong choice would download successfully and be caught by the
  // installer's content and the request count, not by a missing reply.
  packages_.set(kTarget, Reply::text(200, kPackage));
  packages_.set("/test.exe", Reply::text(200, test_package));

  const Outcome out = invoke("update_download");

  ASSERT_TRUE(out.value) << out.error.value_or("");
  EXPECT_EQ(file_summary(installer_file()), summary(test_package));
  EXPECT_EQ(packages_.count(kTarget), 0u);
}

TEST_F(PackageFixture, UnreachablePackageServerIsAnInterruptedDownload) {
  okd::testing::RefusingPort refused;
  Json release = release_for(kPackage);
  // Points the signed release at a port that refuses connections. A connection that never opens
  // must give the same text as a body cut halfway.
  release["package_url"] = "https://" + refused.address() + "/p.exe";
  write_bytes(catalog_file(), signed_catalog(payload_bytes(Json::array({release}))));
  write_state(state_with());

  const Outcome out = invoke("update_download");

  EXPECT_EQ(out.error, "İndirme kesildi");
  EXPECT_EQ(read_state().at("message"), "İndirme kesildi");
  EXPECT_FALSE(fs::exists(part_file()));
}

// The ready state cannot be saved once the package is stored: the installer
// stays, the command fails. Here the application folder becomes unusable at
// that moment, so the phase error cannot be written either.
class FolderGoneOnceStored : public fw::testing::FakeApp {
 public:
  // The base is built before the members, so it gets dir while dir still holds its value; only
  // then is it moved into dir_.
  FolderGoneOnceStored(fs::path dir, fs::path blocker)
      : FakeApp(dir, 3), dir_(std::move(dir)), blocker_(std::move(blocker)) {}
  // Decides anew on each call: the real folder until the installer exists, then a path below
  // blocker_. No installer may be present when the test begins, or the folder would be unusable
  // from the start. The error_code overload keeps a failed lookup from throwing and treats it as
  // not stored yet.
  std::optional<fs::path> app_data_dir() const override {
    std::error_code ec;
    if (fs::exists(dir_ / "updates" / "OrvaneKeth-Setup.exe", ec)) return blocker_ / "app";
    return dir_;
  }

 private:
  fs::path dir_, blocker_;
};

TEST_F(PackageFixture, ReadyStateThatCannotBeSavedKeepsTheInstaller) {
  // A regular file, so no folder can be created below it and every save to blocker / "app" fails.
  const fs::path blocker = root_ / "a-file";
  write_bytes(blocker, "not a folder");
  app_.reset();
  app_ = std::make_shared<FolderGoneOnceStored>(app_dir_, blocker);
  // The window has to belong to the new app, and it needs a local page again, since the command
  // refuses a remote one.
  window_ = app_->add_window("main");
  window_->set_committed_url(std::string(kLocalPage));
  write_bytes(catalog_file(), signed_catalog(payload_bytes(Json::array({release_for(kPackage)}))));
  write_state(state_with());
  packages_.set(kTarget, Reply::text(200, kPackage));

  const Outcome out = invoke("update_download");

  EXPECT_EQ(out.error, "Güncelleme dizini yazılamadı");
  EXPECT_EQ(file_summary(installer_file()), summary(kPackage));
  // Verifying was saved while the real folder was still in use. Both ready and the error that
  // follows would go to the blocked path, so neither replaces it.
  EXPECT_EQ(read_state().at("phase"), "verifying") << "the last state that could be written";
  EXPECT_FALSE(updates::update_busy().read());
}

// Files in the way of the download's own: each system failure gives its
// fixed text, the previous installer survives unless it was the one in the
// way, and update.part is gone afterwards.
enum class InTheWay { PartIsAFolder, PartWritesFail, OldInstallerIsAFullFolder };

struct FileCase {
  const char* name;
  InTheWay setup;
  const char* error;
  friend void PrintTo(const FileCase& c, std::ostream* os) { *os << c.name; }
};

class FileFailure : public PackageFixture, public ::testing::WithParamInterface<FileCase> {};

// Runs one download with a single obstacle in its way and checks that the fixed text is both
// answered and saved as the state's message.
TEST_P(FileFailure, GivesItsText) {
  const FileCase& c = GetParam();
  write_bytes(catalog_file(), signed_catalog(payload_bytes(Json::array({release_for(kPackage)}))));
  write_state(state_with());
  packages_.set(kTarget, Reply::text(200, kPackage));
  switch (c.setup) {
    case InTheWay::PartIsAFolder:
      fs::create_directories(part_file());
      write_bytes(installer_file(), kOldInstaller);
      break;
    case InTheWay::PartWritesFail:
      write_bytes(installer_file(), kOldInstaller);
      break;
    case InTheWay::OldInstallerIsAFullFolder:
      // A folder with something in it cannot be removed by a plain delete, unlike the empty one
      // planted at update.part, which must be gone at the end.
      write_bytes(installer_file() / "inside", "x");
      break;
  }

  Outcome out;
  {
    // A disk that fills up: the package cannot grow past 16 KiB, while the
    // few hundred bytes of each state save still fit.
    std::optional<okd::testing::FileSizeLimit> full_disk;
    // 16384 bytes lie well below the package's size, so the write fails partway. The enclosing
    // block lifts the limit before the checks run.
    if (c.setup == InTheWay::PartWritesFail) full_disk.emplace(16384);
    out = invoke("update_download");
  }

  EXPECT_EQ(out.error, c.error);
  EXPECT_EQ(read_state().at("phase"), "error");
  EXPECT_EQ(read_state().at("message"), c.error);
  // symlink_status does not follow links, so even a dangling link left at this name would count as
  // a leftover.
  EXPECT_FALSE(fs::exists(fs::symlink_status(part_file())));
  if (c.setup != InTheWay::OldInstallerIsAFullFolder) {
    EXPECT_EQ(file_summary(installer_file()), summary(kOldInstaller));
  }
  EXPECT_FALSE(updates::update_busy().read());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileFailure,
    ::testing::Values(FileCase{"PartCannotBeCreated", InTheWay::PartIsAFolder, "Dosya açılamadı"},
                      FileCase{"WriteFails", InTheWay::PartWritesFail, "Disk yazımı başarısız"},
                      FileCase{"OldInstallerCannotBeDeleted", InTheWay::OldInstallerIsAFullFolder,
                               "Eski cache kaldırılamadı"}),
    [](const auto& info) { return std::string(info.param.name); });

// Holds the first download at its package request, so that the second surely arrives while the
// first is running.
TEST_F(PackageFixture, SecondDownloadWhileOneRunsIsRefused) {
  write_bytes(catalog_file(), signed_catalog(payload_bytes(Json::array({release_for(kPackage)}))));
  write_state(state_with());
  packages_.set(kTarget, Reply::text(200, kPackage));
  packages_.hold();

  auto first = std::make_shared<fw::testing::RecordingResolver>();
  start("update_download", Json::object(), first);
  ASSERT_TRUE(packages_.https().wait_for_requests(1, std::chrono::seconds(20)));
  // Taken after the downloading state has been saved and while the reply is held, so that any
  // later change could only come from the refused command.
  const FileStamp running = stamp(state_file());
  ASSERT_EQ(read_state().at("phase"), "downloading");
  ASSERT_EQ(read_state().at("message"), "İndiriliyor");

  const Outcome second = invoke("update_download");
  EXPECT_EQ(second.error, "Güncelleme işlemi sürüyor");
  EXPECT_TRUE(stamp(state_file()) == running);
  EXPECT_TRUE(fs::exists(part_file())) << "the refused download touched the running one's file";

  packages_.open_gate();
  ASSERT_TRUE(first->wait(std::chrono::seconds(30)));
  ASSERT_TRUE(first->value) << first->error.value_or("");
  EXPECT_EQ(first->value->at("phase"), "ready");
  EXPECT_EQ(file_summary(installer_file()), summary(kPackage));
  // One request in all: the refused command did not queue a download to run later.
  EXPECT_EQ(packages_.count(kTarget), 1u);
}

// The operation that the background task runs: refused without a write while
// another operation holds the flag, which stays with its holder.
TEST_F(PackageFixture, OperationRefusesWhileTheFlagIsHeld) {
  write_bytes(catalog_file(), signed_catalog(payload_bytes(Json::array({release_for(kPackage)}))));
  write_state(state_with());
  const FileStamp before = stamp(state_file());
  // The test plays the other operation here and holds the flag itself.
  ASSERT_TRUE(updates::update_busy().take());

  // Called directly and not through the router, so the refusal has to come from the operation
  // itself.
  auto out = updates::download_package(app_, updates::updater_options());

  // A refused operation must not release a flag it did not take, or a third one could start beside
  // the holder.
  EXPECT_TRUE(updates::update_busy().read());
  // Released before the ASSERT below, which returns from the test on failure and would otherwise
  // leave the flag held for the tests that follow in this process.
  updates::update_busy().release();
  ASSERT_FALSE(is_ok(out));
  EXPECT_EQ(failure_text(out), "Güncelleme işlemi sürüyor");
  EXPECT_TRUE(stamp(state_file()) == before);
  EXPECT_EQ(packages_.https().request_count(), 0u);
}

// No catalog is planted, so a command that looked at its files before the page's address would
// answer that the catalog must be checked first, not the text expected here.
TEST_F(PackageFixture, RemotePageIsRefusedBeforeAnything) {
  write_state(state_with());
  const FileStamp before = stamp(state_file());
  window_->set_committed_url("https://example.com/ui/");

  const Outcome out = invoke("update_download");

  EXPECT_EQ(out.error, "Uzak panel native güncelleme komutunu çalıştıramaz");
  EXPECT_TRUE(stamp(state_file()) == before);
  EXPECT_FALSE(updates::update_busy().read());
}

}  // namespace
}  // namespace okd::download_test
