#include "updates/release.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "temp_app.h"

namespace okd::updates {
namespace {

using Json = nlohmann::json;
using testing::read_text;
using testing::write_text;

const Json kGone = Json(Json::value_t::discarded);

Json base_release() {
  return Json{{"product", "desktop"},
              {"platform", "windows"},
              {"architecture", "x86_64"},
              {"channel", "stable"},
              {"version", "0.3.16"},
              {"build", 3016},
              {"install_kind", "inno-setup"},
              {"package_signature", "ed25519-catalog"},
              {"protocol_min", 1},
              {"protocol_max", 1},
              {"size", 1048576},
              {"sha256", std::string(64, 'a')},
              {"package_url", "https://releases.example.com/OrvaneKeth-Setup-0.3.16.exe"},
              {"backend_min", "1.0.0"},
              {"backend_max", "2.0.0"},
              {"min_os", "10.0.17763"}};
}

// base_release() with some keys replaced (kGone removes one).
Json release_with(std::initializer_list<std::pair<const char*, Json>> changes) {
  Json r = base_release();
  for (const auto& [key, value] : changes) {
    if (value.is_discarded())
      r.erase(key);
    else
      r[key] = value;
  }
  return r;
}

Json payload_of(Json releases) {
  return Json{{"schema", 1}, {"releases", std::move(releases)}};
}

// "offer", "none" or the refusal text.
std::string outcome(const ReleaseChoice& choice) {
  if (std::holds_alternative<OfferedRelease>(choice)) return "offer";
  if (std::holds_alternative<NoUpdate>(choice)) return "none";
  return std::get<Failure>(choice).text;
}

struct SelectCase {
  const char* name;
  Json payload;
  std::string expected;
  std::string channel = "stable";
};

TEST(SelectRelease, Table) {
  const std::vector<SelectCase> cases = {
      // Offer rule against 0.3.15 / 3015.
      {"same version and build",
       payload_of({release_with({{"version", "0.3.15"}, {"build", 3015}})}), "none"},
      {"same version, higher build",
       payload_of({release_with({{"version", "0.3.15"}, {"build", 3016}})}), "offer"},
      {"newer version, same build",
       payload_of({release_with({{"version", "0.3.16"}, {"build", 3015}})}),
       "Build düşürme reddedildi"},
      {"newer version, lower build",
       payload_of({release_with({{"version", "0.4.0"}, {"build", 1}})}),
       "Build düşürme reddedildi"},
      {"older version, higher build",
       payload_of({release_with({{"version", "0.3.14"}, {"build", 9999}})}), "none"},
      {"older version with bad fields is simply not newer",
       payload_of({release_with({{"version", "0.3.14"}, {"size", 0}, {"sha256", "x"}})}), "none"},
      {"leading zeros", payload_of({release_with({{"version", "00.003.016"}})}), "offer"},
      // The list.
      {"no releases key", Json{{"schema", 1}}, "Yayın listesi yok"},
      {"releases is an object", Json{{"releases", {{"a", base_release()}}}}, "Yayın listesi yok"},
      {"payload is an array", Json::array({base_release()}), "Yayın listesi yok"},
      {"empty list", payload_of(Json::array()), "Bu platform için yayın yok"},
      {"nothing for this computer",
       payload_of({release_with({{"platform", "linux"}}), release_with({{"architecture", "arm64"}}),
                   release_with({{"product", "server"}}), release_with({{"channel", "test"}}),
                   release_with({{"platform", kGone}}), release_with({{"channel", 1}}), 5, "x",
                   nullptr, Json::array({base_release()})}),
       "Bu platform için yayın yok"},
      {"channel letter case", payload_of({release_with({{"channel", "Stable"}})}),
       "Bu platform için yayın yok"},
      {"test channel",
       payload_of({base_release(), release_with({{"channel", "test"}, {"build", 3020}})}), "offer",
       "test"},
      // Field checks, in their order.
      {"version missing", payload_of({release_with({{"version", kGone}})}), "Sürüm eksik"},
      {"version a number", payload_of({release_with({{"version", 316}})}), "Sürüm eksik"},
      {"version invalid", payload_of({release_with({{"version", "0.3.16-beta"}})}),
       "Sürüm geçersiz"},
      {"build missing", payload_of({release_with({{"build", kGone}})}), "Build eksik"},
      {"build a text", payload_of({release_with({{"build", "3016"}})}), "Build eksik"},
      {"build a fraction", payload_of({release_with({{"build", Json::parse("3016.0")}})}),
       "Build eksik"},
      {"build negative", payload_of({release_with({{"build", -3016}})}), "Build eksik"},
      {"install kind letter case", payload_of({release_with({{"install_kind", "Inno-Setup"}})}),
       "Paket/protokol uyumsuz"},
      {"install kind missing", payload_of({release_with({{"install_kind", kGone}})}),
       "Paket/protokol uyumsuz"},
      {"package signature other", payload_of({release_with({{"package_signature", "sha256"}})}),
       "Paket/protokol uyumsuz"},
      {"protocol_min 2", payload_of({release_with({{"protocol_min", 2}, {"protocol_max", 3}})}),
       "Paket/protokol uyumsuz"},
      {"protocol_max 0", payload_of({release_with({{"protocol_min", 0}, {"protocol_max", 0}})}),
       "Paket/protokol uyumsuz"},
      {"protocol_min as text", payload_of({release_with({{"protocol_min", "1"}})}),
       "Paket/protokol uyumsuz"},
      {"protocol_max missing", payload_of({release_with({{"protocol_max", kGone}})}),
       "Paket/protokol uyumsuz"},
      {"protocol range 0..5",
       payload_of({release_with({{"protocol_min", 0}, {"protocol_max", 5}})}), "offer"},
      {"size missing", payload_of({release_with({{"size", kGone}})}), "Boyut eksik"},
      {"size as text", payload_of({release_with({{"size", "1048576"}})}), "Boyut eksik"},
      {"size 0", payload_of({release_with({{"size", 0}})}), "Paket boyut sınırı"},
      {"size 1", payload_of({release_with({{"size", 1}})}), "offer"},
      {"size 1 GiB", payload_of({release_with({{"size", 1073741824}})}), "offer"},
      {"size 1 GiB + 1", payload_of({release_with({{"size", 1073741825}})}), "Paket boyut sınırı"},
      {"sha256 upper case", payload_of({release_with({{"sha256", std::string(64, 'F')}})}),
       "offer"},
      {"sha256 63", payload_of({release_with({{"sha256", std::string(63, 'a')}})}),
       "Hash eksik/geçersiz"},
      {"sha256 65", payload_of({release_with({{"sha256", std::string(65, 'a')}})}),
       "Hash eksik/geçersiz"},
      {"sha256 letter g", payload_of({release_with({{"sha256", std::string(63, 'a') + "g"}})}),
       "Hash eksik/geçersiz"},
      {"sha256 missing", payload_of({release_with({{"sha256", kGone}})}), "Hash eksik/geçersiz"},
      {"package url missing", payload_of({release_with({{"package_url", kGone}})}),
       "HTTPS yayın kaynağı ayarlanmamış"},
      {"package url a number", payload_of({release_with({{"package_url", 1}})}),
       "HTTPS yayın kaynağı ayarlanmamış"},
      {"package url http",
       payload_of({release_with({{"package_url", "http://releases.example.com/a.exe"}})}),
       "Yayın adresi reddedildi"},
      {"package url with query",
       payload_of({release_with({{"package_url", "https://releases.example.com/a.exe?x"}})}),
       "Yayın adresi reddedildi"},
      {"first failing check wins",
       payload_of({release_with({{"install_kind", "msi"}, {"size", 0}, {"sha256", ""}})}),
       "Paket/protokol uyumsuz"},
      // The newest one is chosen first and then checked.
      {"newest of three",
       payload_of({release_with({{"version", "0.4.0"}, {"build", 4000}}),
                   release_with({{"version", "1.0.0"}, {"build", 1000000}}),
                   release_with({{"version", "0.10.0"}, {"build", 10000}})}),
       "offer"},
      {"newest refused although an older one would do",
       payload_of({release_with({{"version", "0.4.0"}, {"build", 4000}}),
                   release_with({{"version", "1.0.0"}, {"build", 1000000}, {"sha256", "bad"}}),
                   release_with({{"version", "0.10.0"}, {"build", 10000}})}),
       "Hash eksik/geçersiz"},
      {"unusable versions sort first",
       payload_of({base_release(), release_with({{"version", "x"}, {"build", 99999999}})}),
       "offer"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(outcome(select_release(c.payload, c.channel)), c.expected);
  }
}

TEST(SelectRelease, OffersACopyOfTheWholeNewestObject) {
  Json newest =
      release_with({{"version", "1.0.0"}, {"build", 1000000}, {"notes", {{"tr", "Yeni"}}}});
  const Json payload = payload_of({release_with({{"version", "0.4.0"}, {"build", 4000}}), newest,
                                   release_with({{"version", "0.10.0"}, {"build", 10000}})});
  const auto choice = select_release(payload, "stable");
  ASSERT_TRUE(std::holds_alternative<OfferedRelease>(choice)) << outcome(choice);
  EXPECT_EQ(std::get<OfferedRelease>(choice).release, newest);
}

TEST(SelectRelease, EqualVersionAndBuildTakesTheLastInTheCatalog) {
  const Json payload =
      payload_of({release_with({{"mark", "first"}}), release_with({{"mark", "second"}}),
                  release_with({{"version", "0.3.16"}, {"build", 3015}}),
                  release_with({{"version", "000.3.16"}, {"mark", "third"}})});
  const auto choice = select_release(payload, "stable");
  ASSERT_TRUE(std::holds_alternative<OfferedRelease>(choice)) << outcome(choice);
  EXPECT_EQ(std::get<OfferedRelease>(choice).release["mark"], "third");
}

TEST(NextMatchingRelease, WalksThePositions) {
  const Json releases = {base_release(), 7, release_with({{"channel", "test"}}),
                         release_with({{"mark", 1}})};
  std::size_t position = 0;
  auto first = next_matching_release(releases, position, "stable");
  ASSERT_TRUE(first);
  EXPECT_EQ(position, 1u);
  auto second = next_matching_release(releases, position, "stable");
  ASSERT_TRUE(second);
  EXPECT_EQ((*second)["mark"], 1);
  EXPECT_EQ(position, 4u);
  EXPECT_FALSE(next_matching_release(releases, position, "stable"));
  position = 0;
  EXPECT_EQ((*next_matching_release(releases, position, "test"))["channel"], "test");
  position = 0;
  EXPECT_FALSE(next_matching_release(Json::object(), position, "stable"));
}

TEST(CheckServerCompat, Table) {
  const Json range = release_with({{"backend_min", "1.4.0"}, {"backend_max", "1.4.0"}});
  struct Case {
    const char* name;
    Json release;
    std::optional<std::string> server;
    std::string expected;  // "" for success
  };
  const std::vector<Case> cases = {
      {"no server version", Json::object(), std::nullopt, ""},
      {"equal bounds", range, "1.4.0", ""},
      {"leading zeros", range, "01.04.00", ""},
      {"below", range, "1.3.9", "Bağlı sunucu sürümü bu yayınla uyumsuz"},
      {"above", range, "1.4.1", "Bağlı sunucu sürümü bu yayınla uyumsuz"},
      {"server version of another form", range, "1.4.0-rc1", "Sürüm geçersiz"},
      {"server version checked first", Json::object(), "v1", "Sürüm geçersiz"},
      {"min missing", release_with({{"backend_min", kGone}}), "1.4.0", "Backend minimum eksik"},
      {"min a number", release_with({{"backend_min", 1}}), "1.4.0", "Backend minimum eksik"},
      {"min invalid", release_with({{"backend_min", "1.4"}}), "1.4.0", "Sürüm geçersiz"},
      {"max missing, server in range of min", release_with({{"backend_max", kGone}}), "1.4.0",
       "Backend maximum eksik"},
      {"max missing, server below min", release_with({{"backend_max", kGone}}), "0.9.0",
       "Bağlı sunucu sürümü bu yayınla uyumsuz"},
      {"max invalid", release_with({{"backend_max", "x"}}), "1.4.0", "Sürüm geçersiz"},
      {"inside the range", base_release(), "1.99.0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = check_server_compat(c.release, c.server);
    EXPECT_EQ(is_ok(r) ? std::string() : failure_text(r), c.expected);
  }
}

TEST(TrimTrailingSlashes, Table) {
  EXPECT_EQ(trim_trailing_slashes("http://a:8000"), "http://a:8000");
  EXPECT_EQ(trim_trailing_slashes("http://a:8000/"), "http://a:8000");
  EXPECT_EQ(trim_trailing_slashes("http://a:8000///"), "http://a:8000");
  EXPECT_EQ(trim_trailing_slashes("http://a/b/"), "http://a/b");
  EXPECT_EQ(trim_trailing_slashes("///"), "");
  EXPECT_EQ(trim_trailing_slashes(""), "");
  EXPECT_EQ(trim_trailing_slashes("/a"), "/a");
}

// A stand-in "powershell.exe" on PATH that records its arguments and prints
// what the test sets.
class WindowsVersionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = testing::make_temp_dir("ps");
    const auto script = dir_ / "powershell.exe";
    write_text(script,
               "#!/bin/sh\n"
               "printf '%s\\n' \"$@\" > \"$OKD_FAKE_PS_ARGS\"\n"
               "printf '%b' \"$OKD_FAKE_PS_OUT\"\n"
               "printf 'noise' >&2\n"
               "exit \"${OKD_FAKE_PS_EXIT:-0}\"\n");
    ::chmod(script.c_str(), 0755);
    const char* path = std::getenv("PATH");
    old_path_ = path ? path : "";
    ::setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
    ::setenv("OKD_FAKE_PS_ARGS", (dir_ / "args").c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path_.c_str(), 1);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void prints(const std::string& out, int exit_code = 0) {
    ::setenv("OKD_FAKE_PS_OUT", out.c_str(), 1);
    ::setenv("OKD_FAKE_PS_EXIT", std::to_string(exit_code).c_str(), 1);
  }
  std::string check(const Json& release) {
    std::filesystem::remove(dir_ / "args");
    const auto r = check_windows_version(release);
    return is_ok(r) ? std::string() : failure_text(r);
  }
  bool ran() const { return std::filesystem::exists(dir_ / "args"); }

  std::filesystem::path dir_;
  std::string old_path_;
};

TEST_F(WindowsVersionTest, PassesTheFourArguments) {
  prints("10.0.19045.0\\r\\n");
  EXPECT_EQ(check(base_release()), "");
  EXPECT_EQ(read_text(dir_ / "args"),
            "-NoProfile\n-NonInteractive\n-Command\n[Environment]::OSVersion.Version.ToString()\n");
}

TEST_F(WindowsVersionTest, Table) {
  struct Case {
    const char* name;
    std::string output;
    int exit_code;
    Json release;
    std::string expected;
  };
  const Json needs_22000 = release_with({{"min_os", "10.0.22000"}});
  const std::vector<Case> cases = {
      {"newer than the minimum", "10.0.19045.0\\r\\n", 0, base_release(), ""},
      {"equal to the minimum", "10.0.17763", 0, base_release(), ""},
      {"below the minimum", "10.0.19045.0\\r\\n", 0, needs_22000, "İşletim sistemi uyumsuz"},
      {"numeric order", "10.0.100000.0", 0, needs_22000, ""},
      {"white space around", "  \\t10.0.22631.4037\\n\\n", 0, needs_22000, ""},
      {"exit code 1", "10.0.22631.0", 1, base_release(), "İşletim sistemi sürümü okunamadı"},
      {"two pieces", "10.0\\r\\n", 0, base_release(), "Sürüm geçersiz"},
      {"empty output", "", 0, base_release(), "Sürüm geçersiz"},
      {"not a version", "Access denied", 0, base_release(), "Sürüm geçersiz"},
      {"invalid bytes", "\\377\\37610.0.1", 0, base_release(), "Sürüm geçersiz"},
      {"min_os missing", "10.0.22631.0", 0, release_with({{"min_os", kGone}}), "Minimum OS eksik"},
      {"min_os a number", "10.0.22631.0", 0, release_with({{"min_os", 10}}), "Minimum OS eksik"},
      {"min_os invalid", "10.0.22631.0", 0, release_with({{"min_os", "10"}}), "Sürüm geçersiz"},
      {"output checked before min_os", "bad", 0, release_with({{"min_os", kGone}}),
       "Sürüm geçersiz"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    prints(c.output, c.exit_code);
    EXPECT_EQ(check(c.release), c.expected);
    EXPECT_TRUE(ran());
  }
}

TEST_F(WindowsVersionTest, MissingProgramIsUnreadable) {
  std::filesystem::remove(dir_ / "powershell.exe");
  ::setenv("PATH", dir_.c_str(), 1);
  EXPECT_EQ(check(base_release()), "İşletim sistemi sürümü okunamadı");
}

}  // namespace
}  // namespace okd::updates
