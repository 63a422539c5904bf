#include "main/shell/router.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "framework/testing/fake_app.h"
#include "main/shell/current.h"

namespace okd::app {
namespace {

using fw::Json;
using fw::testing::FakeApp;
using fw::testing::RecordingResolver;

// Records the thread that answered, to tell at-once from task commands.
class ThreadResolver : public RecordingResolver {
 public:
  void resolve(Json v) override {
    note();
    RecordingResolver::resolve(std::move(v));
  }
  void reject(std::string text) override {
    note();
    RecordingResolver::reject(std::move(text));
  }
  std::thread::id thread() {
    std::lock_guard lock(m_);
    return thread_;
  }

 private:
  void note() {
    std::lock_guard lock(m_);
    thread_ = std::this_thread::get_id();
  }
  std::mutex m_;
  std::thread::id thread_;
};

class RouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("okd-router-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    app_ = std::make_shared<FakeApp>(dir_);
    app_->state().manage(std::make_shared<Current>());
  }
  void TearDown() override {
    app_.reset();
    std::filesystem::remove_all(dir_);
  }

  fw::InvokeMessage message(std::string name, Json args, std::shared_ptr<fw::Resolver> resolver) {
    fw::InvokeMessage m;
    m.name = std::move(name);
    m.args = std::move(args);
    m.app = app_;
    m.resolver = std::move(resolver);
    return m;
  }

  std::filesystem::path dir_;
  std::shared_ptr<FakeApp> app_;
};

TEST_F(RouterTest, UnhandledNamesAreLeftToTheFramework) {
  const char* names[] = {
      "",                       // empty
      "connec",                 // 6 bytes
      "Connect",                // case
      "CONNECT",                //
      "update-status",          // hyphens
      "load_saved ",            // trailing blank
      " load_saved",            //
      "test_serve",             // prefix of a command
      "test_serverx",           // longer than a command
      "update_preferences_xx",  // 21 bytes
      "run_tailscale_helper_",  // 21 bytes
      "core:app:version",       // the framework's own command
      "no_such_command",
  };
  for (const char* name : names) {
    auto resolver = std::make_shared<RecordingResolver>();
    EXPECT_FALSE(invoke_handler(message(name, Json::object(), resolver))) << name;
    EXPECT_FALSE(resolver->answered()) << name;
  }
}

// The framework's entry routes as invoke_handler does and, for a message
// answered at once or left to the framework, keeps nothing of it afterwards.
TEST_F(RouterTest, TheFrameworksEntryRoutesAlikeAndKeepsNothing) {
  auto answered = std::make_shared<RecordingResolver>();
  EXPECT_TRUE(invoke_handler_once(message("connect", Json::object(), answered)));
  EXPECT_EQ(answered->error,
            "invalid args `address` for command `connect`: missing required key address");
  EXPECT_EQ(answered.use_count(), 1);

  auto left = std::make_shared<RecordingResolver>();
  EXPECT_FALSE(invoke_handler_once(message("Connect", Json::object(), left)));
  EXPECT_FALSE(left->answered());
  EXPECT_EQ(left.use_count(), 1);
}

enum class Kind { AtOnce, Task };

// The program's twelve commands and how each is answered. tailscale_info
// waits for the Tailscale client (up to its time limit), so it runs as a task
// and never holds up the window's thread.
const std::map<std::string_view, Kind> kCommands = {
    {"connect", Kind::AtOnce},
    {"load_saved", Kind::AtOnce},
    {"test_server", Kind::Task},
    {"save_server", Kind::AtOnce},
    {"update_check", Kind::Task},
    {"update_status", Kind::AtOnce},
    {"update_install", Kind::Task},
    {"tailscale_info", Kind::Task},
    {"update_download", Kind::Task},
    {"helper_available", Kind::AtOnce},
    {"update_preferences", Kind::AtOnce},
    {"run_tailscale_helper", Kind::AtOnce},
};

TEST(RouterTable, HoldsExactlyTheTwelveCommandsWithTheirKinds) {
  std::map<std::string_view, Kind> routed;
  for (const auto& route : routed_commands())
    EXPECT_TRUE(routed.emplace(route.name, route.task ? Kind::Task : Kind::AtOnce).second)
        << "twice: " << route.name;
  EXPECT_EQ(routed, kCommands);
}

// Every command of the table reaches its body: an at-once command has
// answered on the calling thread when the router returns, a task answers
// from the runtime. Without arguments or a calling window each one refuses
// early, so nothing outside the test's folder is touched.
TEST_F(RouterTest, EveryCommandIsRoutedWithItsKind) {
  for (const auto& [name, kind] : kCommands) {
    SCOPED_TRACE(std::string(name));
    auto resolver = std::make_shared<ThreadResolver>();
    ASSERT_TRUE(invoke_handler(message(std::string(name), Json::object(), resolver)));
    if (kind == Kind::AtOnce) {
      ASSERT_TRUE(resolver->answered());
      EXPECT_EQ(resolver->thread(), std::this_thread::get_id());
    } else {
      ASSERT_TRUE(resolver->wait());
      EXPECT_NE(resolver->thread(), std::this_thread::get_id());
    }
  }
}

TEST_F(RouterTest, AtOnceCommandAnswersBeforeTheRouterReturns) {
  auto resolver = std::make_shared<ThreadResolver>();
  ASSERT_TRUE(invoke_handler(message("connect", Json::object(), resolver)));
  ASSERT_TRUE(resolver->answered());
  EXPECT_EQ(resolver->thread(), std::this_thread::get_id());
  EXPECT_EQ(resolver->error,
            "invalid args `address` for command `connect`: missing required key address");
}

TEST_F(RouterTest, TaskCommandAnswersFromTheRuntime) {
  auto resolver = std::make_shared<ThreadResolver>();
  ASSERT_TRUE(invoke_handler(message("test_server", {{"address", 8000}}, resolver)));
  ASSERT_TRUE(resolver->wait());
  EXPECT_NE(resolver->thread(), std::this_thread::get_id());
  EXPECT_EQ(resolver->error,
            "invalid args `address` for command `test_server`: invalid type: integer `8000`, "
            "expected a string");
}

TEST_F(RouterTest, CallingWindowIsRequired) {
  auto resolver = std::make_shared<RecordingResolver>();
  auto m = message("update_status", Json::object(), resolver);
  auto none = calling_window(m);
  ASSERT_FALSE(is_ok(none));
  EXPECT_EQ(failure_text(none), "current webview is not a WebviewWindow");
  m.window = app_->add_window("main");
  auto some = calling_window(m);
  ASSERT_TRUE(is_ok(some));
  EXPECT_EQ(std::get<std::shared_ptr<fw::WebviewWindow>>(some)->label(), "main");
}

TEST_F(RouterTest, PreferenceArgumentsAreReadInOrder) {
  const std::string prefix = "invalid args `";
  struct Case {
    Json args;
    std::string error;  // empty: accepted
  };
  auto err = [](const char* key, const std::string& why) {
    return "invalid args `" + std::string(key) + "` for command `update_preferences`: " + why;
  };
  const std::vector<Case> cases = {
      {{{"source", ""}, {"channel", "stable"}, {"autoCheck", true}, {"autoDownload", false}}, ""},
      // every key wrong: the first one named is source
      {{{"source", 1}, {"channel", 2}, {"autoCheck", "x"}, {"autoDownload", "y"}},
       err("source", "invalid type: integer `1`, expected a string")},
      {Json::object(), err("source", "missing required key source")},
      {{{"source", "https://x"}, {"autoCheck", "x"}},
       err("channel", "missing required key channel")},
      {{{"source", "https://x"}, {"channel", "test"}, {"autoDownload", 1}},
       err("autoCheck", "missing required key autoCheck")},
      {{{"source", "https://x"}, {"channel", "test"}, {"autoCheck", false}, {"autoDownload", 0}},
       err("autoDownload", "invalid type: integer `0`, expected a boolean")},
      // page keys are camelCase: the stored spelling is not accepted
      {{{"source", ""}, {"channel", "stable"}, {"auto_check", true}, {"autoDownload", false}},
       err("autoCheck", "missing required key autoCheck")},
  };
  for (const auto& c : cases) {
    auto r = preference_args(message("update_preferences", c.args, nullptr));
    if (c.error.empty()) {
      ASSERT_TRUE(is_ok(r)) << c.args.dump();
      const auto& p = std::get<PreferenceArgs>(r);
      EXPECT_EQ(p.source, "");
      EXPECT_EQ(p.channel, "stable");
      EXPECT_TRUE(p.auto_check);
      EXPECT_FALSE(p.auto_download);
    } else {
      ASSERT_FALSE(is_ok(r)) << c.args.dump();
      EXPECT_EQ(failure_text(r), c.error);
    }
  }
}

}  // namespace
}  // namespace okd::app
