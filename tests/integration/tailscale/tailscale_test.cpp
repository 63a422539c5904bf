// Tailscale access against stand-in programs: fake clients and a fake
// PowerShell, small shell scripts in a temporary folder.
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "main/tailscale/commands.h"
#include "main/tailscale/helper_command.h"
#include "main/tailscale/tailscale.h"
#include "support/temp_dir.h"

namespace okd::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TailscaleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = temp_.path();
    record_ = root_ / "record";
    options_.client = root_ / "tailscale";
    options_.executable = [this] { return std::optional(program_); };
    options_.powershell = fake_powershell().string();
  }
  fs::path write_script(const fs::path& p, const std::string& body) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    chmod(p.c_str(), 0755);
    return p;
  }

  static void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p.string()) << "# helper\n";
  }

  // Records its arguments, NUL-separated, then moves the record into place
  // so that a reader never sees half of it.
  fs::path fake_powershell() {
    return write_script(root_ / "bin" / "powershell.exe",
                        "printf '%s\\0' \"$@\" > '" + record_.string() + ".tmp' && mv '" +
                            record_.string() + ".tmp' '" + record_.string() + "'");
  }

  // The program lives in <install>/app; its helper in <install>/tools.
  fs::path install_program(const fs::path& install) {
    program_ = install / "app" / "orvane-keth-desktop";
    fs::create_directories(program_.parent_path());
    return install / "tools" / "tailscale-access.ps1";
  }

  std::optional<std::vector<std::string>> wait_for_record() {
    for (int i = 0; i < 1000; ++i) {
      if (fs::exists(record_)) {
        std::ifstream in(record_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        std::vector<std::string> args;
        std::string all = s.str(), arg;
        std::istringstream parts(all);
        while (std::getline(parts, arg, '\0')) args.push_back(arg);
        return args;
      }
      std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
  }

  // Every start that run_tailscale_helper asks for, in place of starting it.
  std::vector<std::string>* count_starts() {
    options_.start = [this](const std::string& program, const std::vector<std::string>&) {
      starts_.push_back(program);
      return std::optional<std::string>();
    };
    return &starts_;
  }

  okd::testing::TempDir temp_;
  std::vector<std::string> starts_;
  fs::path root_;
  fs::path record_;
  fs::path program_;
  TailscaleOptions options_;
};

class TailscaleHelperTest : public TailscaleTest {};

TEST_F(TailscaleTest, AnswersWhatTheClientSays) {
  struct Case {
    std::string what;
    std::optional<std::string> body;  // nothing: no client at all
    TailscaleInfo info;
  };
  const std::vector<Case> cases = {
      {"no client", std::nullopt, {false, false, ""}},
      {"address", "printf '100.101.102.103\\r\\n'", {true, true, "100.101.102.103"}},
      {"empty first line", "printf '\\n100.101.102.103\\n100.1.1.1\\n'", {false, true, ""}},
      {"non-zero exit with output",
       "echo 100.101.102.103; echo 'not running' >&2; exit 1",
       {false, true, ""}},
      {"stopped by a signal", "echo 100.101.102.103; kill -KILL $$", {false, true, ""}},
      // Only the first line counts, however much follows it.
      {"address then 50 MB",
       "echo 100.101.102.103; head -c 50000000 /dev/zero",
       {true, true, "100.101.102.103"}},
      // Exactly the two arguments "ip" and "-4", in this order.
      {"arguments",
       "[ $# = 2 ] && [ \"$1\" = ip ] && [ \"$2\" = -4 ] && echo 100.64.0.9 || exit 9",
       {true, true, "100.64.0.9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(options_.client);
    if (c.body) write_script(options_.client, *c.body);
    EXPECT_EQ(tailscale_info(options_), c.info);
  }
}

TEST_F(TailscaleTest, ClientThatNeverEndsIsKilledAndCountsAsNotStarted) {
  write_script(options_.client, "echo 100.101.102.103; sleep 1000");
  options_.client_limit = 200ms;
  EXPECT_EQ(tailscale_info(options_), (TailscaleInfo{false, false, ""}));
}

TEST_F(TailscaleTest, ClientThatIsNotExecutableCountsAsNotStarted) {
  std::ofstream(options_.client) << "100.101.102.103\n";
  chmod(options_.client.c_str(), 0644);
  EXPECT_EQ(tailscale_info(options_), (TailscaleInfo{false, false, ""}));
}

TEST_F(TailscaleTest, HelperScriptIsLookedUpBesideTheProgramsFolder) {
  struct Case {
    std::string what;
    std::function<void(const fs::path& script)> arrange;
    bool found;
  };
  const std::vector<Case> cases = {
      {"regular file", [](const fs::path& s) { touch(s); }, true},
      {"missing", [](const fs::path& s) { fs::create_directories(s.parent_path()); }, false},
      {"folder of that name", [](const fs::path& s) { fs::create_directories(s); }, false},
      {"link to a file",
       [this](const fs::path& s) {
         fs::create_directories(s.parent_path());
         touch(root_ / "real.ps1");
         fs::create_symlink(root_ / "real.ps1", s);
       },
       true},
      {"dangling link",
       [this](const fs::path& s) {
         fs::create_directories(s.parent_path());
         fs::create_symlink(root_ / "gone.ps1", s);
       },
       false},
      {"link to a folder",
       [this](const fs::path& s) {
         fs::create_directories(s.parent_path());
         fs::create_directories(root_ / "dir.ps1");
         fs::create_directory_symlink(root_ / "dir.ps1", s);
       },
       false},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::path script = install_program(root_ / ("install" + std::to_string(n++)));
    c.arrange(script);
    EXPECT_EQ(find_helper_script(options_), c.found ? std::optional(script) : std::nullopt);
    EXPECT_EQ(helper_available(options_), c.found);
  }
}

TEST_F(TailscaleTest, NoHelperWithoutAProgramPathOrWithoutAParentFolder) {
  // A script where a parent-less lookup might wrongly land.
  fs::path script = install_program(root_);
  touch(script);

  for (std::optional<fs::path> exe :
       {std::optional<fs::path>(), std::optional(fs::path("/prog")),
        std::optional(fs::path("prog")), std::optional(fs::path("app/prog"))}) {
    SCOPED_TRACE(exe ? exe->string() : "none");
    options_.executable = [exe] { return exe; };
    EXPECT_EQ(find_helper_script(options_), std::nullopt);
  }
  options_.executable = nullptr;
  EXPECT_FALSE(helper_available(options_));
}

// Where the script is looked up from is the running program's file; the
// lookup itself is covered above with programs placed in a temporary folder.
TEST_F(TailscaleTest, DefaultProgramPathIsTheRunningExecutable) {
  TailscaleOptions defaults;
  ASSERT_TRUE(defaults.executable);
  std::optional<fs::path> exe = defaults.executable();
  ASSERT_TRUE(exe);
  EXPECT_EQ(*exe, fs::canonical("/proc/self/exe"));
}

TEST_F(TailscaleHelperTest, InvalidActionsAreRefusedBeforeAnythingIsLookedUp) {
  const auto* starts = count_starts();
  int lookups = 0;
  options_.executable = [&] {
    ++lookups;
    return std::optional(program_);
  };
  for (bool with_script : {false, true}) {
    fs::path script = install_program(root_ / (with_script ? "with" : "without"));
    if (with_script) touch(script);
    for (const char* action : {"Enable", " enable", "enable ", "bogus", "", "STATUS"}) {
      SCOPED_TRACE(std::string(action) + (with_script ? " with script" : " without script"));
      EXPECT_EQ(run_tailscale_helper(action, options_),
                std::optional<std::string>("geçersiz işlem"));
    }
  }
  EXPECT_EQ(lookups, 0);
  EXPECT_TRUE(starts->empty()) << "PowerShell was started";
}

TEST_F(TailscaleHelperTest, MissingScriptOrAFolderInItsPlaceIsNotFound) {
  const std::string not_found =
      "Yardımcı betik bulunamadı (yalnızca 'Sunucu + masaüstü' kurulumunda vardır).";
  const auto* starts = count_starts();
  fs::path script = install_program(root_ / "install");
  EXPECT_EQ(run_tailscale_helper("enable", options_), std::optional(not_found));
  fs::create_directories(script);  // a folder named tailscale-access.ps1
  EXPECT_FALSE(helper_available(options_));
  EXPECT_EQ(run_tailscale_helper("status", options_), std::optional(not_found));
  EXPECT_TRUE(starts->empty()) << "PowerShell was started";
  // The same options start it once the script is there.
  fs::remove_all(script);
  touch(script);
  EXPECT_EQ(run_tailscale_helper("status", options_), std::nullopt);
  EXPECT_EQ(*starts, std::vector<std::string>{options_.powershell});
}

TEST_F(TailscaleHelperTest, ScriptPathWithSpacesAndAQuoteReachesPowerShellIntact) {
  struct Case {
    std::string action;
    std::string word;
  };
  const std::vector<Case> cases = {
      {"enable", "Enable"}, {"disable", "Disable"}, {"status", "Status"}};
  fs::path script = install_program(root_ / "Orvane Keth" / "O'Brien's  server");
  touch(script);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    fs::remove(record_);
    ASSERT_EQ(run_tailscale_helper(c.action, options_), std::nullopt);
    std::optional<std::vector<std::string>> args = wait_for_record();
    ASSERT_TRUE(args) << "PowerShell did not run";
    ASSERT_EQ(args->size(), 3u);
    EXPECT_EQ((*args)[0], "-NoProfile");
    EXPECT_EQ((*args)[1], "-Command");
    EXPECT_EQ((*args)[2],
              "Start-Process powershell.exe -Verb RunAs -ArgumentList '-NoProfile "
              "-ExecutionPolicy Bypass -File \"" +
                  root_.string() +
                  "/Orvane Keth/O''Brien''s  server/tools/"
                  "tailscale-access.ps1\" -Action " +
                  c.word + " -Pause'");
  }
}

TEST_F(TailscaleHelperTest, PowerShellThatCannotStartFailsWithTheSystemText) {
  fs::path script = install_program(root_ / "install");
  touch(script);
  options_.powershell = "okd-no-such-powershell.exe";  // a bare name, not on PATH
  EXPECT_EQ(run_tailscale_helper("enable", options_),
            std::optional(std::system_category().message(ENOENT)));
}

TEST_F(TailscaleHelperTest, CommandBodiesReadTheirArgumentsAndAnswerJson) {
  fs::path script = install_program(root_ / "install");
  touch(script);
  write_script(options_.client, "echo 100.64.0.5");

  fw::InvokeMessage m;
  m.name = "tailscale_info";
  auto info = tailscale_info_outcome(m, options_);
  ASSERT_TRUE(is_ok(info));
  EXPECT_EQ(std::get<fw::Json>(info).dump(),
            R"({"connected":true,"installed":true,"ip":"100.64.0.5"})");

  m.name = "helper_available";
  auto available = helper_available_outcome(m, options_);
  ASSERT_TRUE(is_ok(available));
  EXPECT_EQ(std::get<fw::Json>(available), fw::Json(true));

  m.name = "run_tailscale_helper";
  struct Case {
    fw::Json args;
    std::optional<std::string> failure;  // nothing: answers null
  };
  const std::vector<Case> cases = {
      {fw::Json::object(),
       "invalid args `action` for command `run_tailscale_helper`: missing "
       "required key action"},
      {{{"action", 1}},
       "invalid args `action` for command `run_tailscale_helper`: invalid type: "
       "integer `1`, expected a string"},
      {{{"action", "Enable"}}, "geçersiz işlem"},
      {{{"action", "enable"}}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.dump());
    m.args = c.args;
    auto outcome = run_tailscale_helper_outcome(m, options_);
    if (c.failure) {
      ASSERT_FALSE(is_ok(outcome));
      EXPECT_EQ(failure_text(outcome), *c.failure);
    } else {
      ASSERT_TRUE(is_ok(outcome)) << failure_text(outcome);
      EXPECT_EQ(std::get<fw::Json>(outcome), fw::Json(nullptr));
    }
  }
  EXPECT_TRUE(wait_for_record());
}

}  // namespace
}  // namespace okd::app
