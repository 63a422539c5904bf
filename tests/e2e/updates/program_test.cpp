// The update panel with the program's own answers: once in the real engine
// with the program's built-in pages, access tables and command router, where
// the test can read the page; and once in the real program, whose page the
// test cannot read, so what it shows is seen through what its commands do.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "framework/gtk/backend.h"
#include "main/shell/app_context.h"
#include "main/shell/builtin.h"
#include "main/shell/router.h"
#include "support/net/loopback_server.h"
#include "support/page/page_harness.h"
#include "support/program/program.h"

namespace okd::testing {
namespace {

namespace stdfs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

void write_file(const stdfs::path& p, const std::string& bytes) {
  stdfs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Keeps what the router answers; the commands forwarded here answer at once.
class KeepingResolver : public fw::Resolver {
 public:
  void resolve(Json value) override { answer = page::Answer::value(std::move(value)); }
  void reject(std::string text) override { answer = page::Answer::error(std::move(text)); }
  page::Answer answer = page::Answer::never();
};

// The program's context (built-in pages, configuration, access tables) in the
// harness, with every command that the router answers at once handed to the
// router itself.
class ProgramPanel : public ::testing::Test {
 protected:
  ProgramPanel() : page_(options()) {
    for (const auto& route : app::routed_commands()) {
      if (route.task) continue;
      std::string name(route.name);
      page_.script(name, [this, name](const Json& args) {
        auto resolver = std::make_shared<KeepingResolver>();
        fw::InvokeMessage m{name, args, page_.window(), page_.app().shared_from_this(), resolver};
        if (!app::invoke_handler(std::move(m))) return page::Answer::error("not routed");
        return resolver->answer;
      });
    }
  }
  page::PageOptions options() {
    auto context = app::build_app_context(app::builtin_pages());
    if (!is_ok(context)) throw std::runtime_error(failure_text(context));
    page::PageOptions o;
    o.context = std::get<fw::AppContext>(std::move(context));
    o.enforce_acl = true;
    o.fake_timers = true;
    o.app_data_dir = home_.path() / "com.orvane.keth.desktop";
    return o;
  }
  stdfs::path state_file() const {
    return home_.path() / "com.orvane.keth.desktop" / "updates" / "state.json";
  }
  Json js(const std::string& expression) {
    auto r = page_.eval(expression);
    EXPECT_TRUE(is_ok(r)) << expression << ": " << (is_ok(r) ? "" : failure_text(r));
    return is_ok(r) ? std::get<Json>(r) : Json();
  }

  TempDir home_;
  page::PageHarness page_;
};

TEST_F(ProgramPanel, ShowsTheRunningVersionAndTheDefaultState) {
  ASSERT_EQ(page_.open(), std::nullopt);
  ASSERT_TRUE(page_.wait_for("document.getElementById('app-version').textContent !== ''"));
  EXPECT_EQ(js("document.getElementById('app-version').textContent"),
            "Uygulama v0.3.15 (build 3015)");
  EXPECT_EQ(js("document.getElementById('update-status').textContent"), "idle");
  EXPECT_EQ(js("document.getElementById('update-download').disabled"), true);
  EXPECT_EQ(js("document.getElementById('update-install').disabled"), true);
  EXPECT_EQ(js("document.getElementById('update-channel').value"), "stable");
  EXPECT_EQ(js("document.getElementById('update-auto-check').checked"), true);
  EXPECT_EQ(js("document.getElementById('update-auto-download').checked"), false);
  EXPECT_EQ(js("document.getElementById('update-source').value.startsWith('https://')"), true);
  // The panel's commands were admitted by the program's access tables and
  // answered by its router: the status query left no state file behind.
  EXPECT_EQ(page_.calls_of("update_status").at(0).window_label, "main");
  EXPECT_FALSE(stdfs::exists(state_file()));
}

// The program refuses an http catalog address; the panel shows the refusal
// after "Hata: " and sends no check.
TEST_F(ProgramPanel, HttpCatalogAddressIsRefusedBeforeAnyCheck) {
  ASSERT_EQ(page_.open(), std::nullopt);
  ASSERT_TRUE(page_.wait_for("document.getElementById('app-version').textContent !== ''"));
  js("document.getElementById('update-source').value = 'http://releases.example/stable.json', "
     "document.getElementById('update-check').click(), 0");
  ASSERT_TRUE(
      page_.wait_for("document.getElementById('update-status').textContent.startsWith('Hata: ')"));
  ASSERT_TRUE(page_.settle());
  EXPECT_EQ(js("document.getElementById('update-status').textContent"),
            "Hata: Yayın adresi reddedildi");
  EXPECT_TRUE(page_.calls_of("update_check").empty());
  EXPECT_FALSE(stdfs::exists(state_file()));
}

// A change of a switch goes through the program's update_preferences into
// state.json; the next poll shows what the program answers.
TEST_F(ProgramPanel, SwitchChangeIsStoredAndThePollShowsTheProgramsState) {
  ASSERT_EQ(page_.open(), std::nullopt);
  ASSERT_TRUE(page_.wait_for("document.getElementById('app-version').textContent !== ''"));
  js("document.getElementById('update-auto-download').click(), 0");
  ASSERT_TRUE(page_.wait_for_call("update_preferences"));
  ASSERT_TRUE(page_.pump_until([&] { return stdfs::exists(state_file()); }));
  Json stored = Json::parse(read_file(state_file()));
  EXPECT_EQ(stored["auto_download"], true);
  EXPECT_EQ(stored["auto_check"], true);
  EXPECT_EQ(stored["channel"], "stable");

  // A state as an interrupted download leaves it: the program's status query
  // turns it into an error, and the poll shows that message.
  stored["phase"] = "downloading";
  stored["message"] = "İndiriliyor";
  write_file(state_file(), stored.dump());
  ASSERT_TRUE(is_ok(page_.advance(1500ms)));
  ASSERT_TRUE(
      page_.wait_for("document.getElementById('update-status').textContent === "
                     "'Önceki işlem yarıda kaldı; yeniden deneyin'"));
  EXPECT_EQ(Json::parse(read_file(state_file()))["phase"], "error");
}

// --- The real program --------------------------------------------------------

// The program's connection page loads the panel, whose status query reaches
// the program's update_status: an installation that expected this build is
// confirmed in state.json, with the running version and build written beside
// it. Only the panel sends update_status, and nothing else confirms an
// installation, so the confirmation shows that the panel ran in the program
// and got the program's own answer (the state from which it shows
// "Uygulama v0.3.15 (build 3015)", as ProgramPanel reads in the page).
TEST(RealProgram, PanelStatusQueryConfirmsTheInstallation) {
  TempDir home;
  RefusingPort refusing;
  const stdfs::path state =
      home.path() / "config" / "com.orvane.keth.desktop" / "updates" / "state.json";
  // No background check, and an installation of this very build requested.
  write_file(state, R"({"auto_check":false,"auto_download":false,"expected_build":3015,)"
                    R"("phase":"install_requested","version":"0.3.14","build":3014})");
  Program program(home.path(), refusing.port());
  Json stored;
  for (int i = 0; i < 600; ++i) {
    stored = Json::parse(read_file(state), nullptr, false);
    if (stored.is_object() && stored.value("phase", "") == "ok") break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(program.running());
  ASSERT_TRUE(stored.is_object()) << read_file(state);
  EXPECT_EQ(stored["phase"], "ok") << stored.dump();
  EXPECT_EQ(stored["message"], "Yeni açılıştaki sürüm doğrulandı");
  EXPECT_EQ(stored["version"], "0.3.15");
  EXPECT_EQ(stored["build"], 3015);
  EXPECT_EQ(stored["expected_build"], 3015);
}

}  // namespace
}  // namespace okd::testing
