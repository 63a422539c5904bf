// The Tailscale commands as the page reaches them: through the command router.
#include <thread>

#include <gtest/gtest.h>

#include "framework/testing/fake_app.h"
#include "main/shell/router.h"

namespace okd::app {
namespace {

using fw::testing::FakeApp;
using fw::testing::RecordingResolver;

// Notes the thread that answered.
class ThreadRecordingResolver : public RecordingResolver {
 public:
  void resolve(fw::Json value) override {
    thread = std::this_thread::get_id();
    RecordingResolver::resolve(std::move(value));
  }
  void reject(std::string text) override {
    thread = std::this_thread::get_id();
    RecordingResolver::reject(std::move(text));
  }
  std::thread::id thread;
};

class TailscaleRouterTest : public ::testing::Test {
 protected:
  std::shared_ptr<ThreadRecordingResolver> invoke(const std::string& name, fw::Json args) {
    auto resolver = std::make_shared<ThreadRecordingResolver>();
    fw::InvokeMessage m;
    m.name = name;
    m.args = std::move(args);
    m.window = window_;
    m.app = app_;
    m.resolver = resolver;
    EXPECT_TRUE(invoke_handler(std::move(m)));
    return resolver;
  }

  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>(std::nullopt);
  std::shared_ptr<fw::WebviewWindow> window_ = app_->add_window("main");
};

TEST_F(TailscaleRouterTest, TailscaleInfoIsAnsweredFromAWorkerThread) {
  auto resolver = invoke("tailscale_info", fw::Json::object());
  ASSERT_TRUE(resolver->wait());
  EXPECT_NE(resolver->thread, std::this_thread::get_id());
  ASSERT_TRUE(resolver->value);
  const fw::Json& info = *resolver->value;
  ASSERT_TRUE(info.is_object());
  EXPECT_EQ(info.size(), 3u);
  EXPECT_TRUE(info.at("connected").is_boolean());
  EXPECT_TRUE(info.at("installed").is_boolean());
  EXPECT_TRUE(info.at("ip").is_string());
}

TEST_F(TailscaleRouterTest, HelperCommandsAnswerBeforeTheRouterReturns) {
  struct Case {
    std::string name;
    fw::Json args;
    std::optional<std::string> error;  // nothing: a value
  };
  const std::vector<Case> cases = {
      {"helper_available", fw::Json::object(), std::nullopt},
      {"run_tailscale_helper", {{"action", "bogus"}}, "geçersiz işlem"},
      {"run_tailscale_helper", {{"action", " enable"}}, "geçersiz işlem"},
      {"run_tailscale_helper", fw::Json::object(),
       "invalid args `action` for command `run_tailscale_helper`: missing required key action"},
      {"run_tailscale_helper",
       {{"action", true}},
       "invalid args `action` for command `run_tailscale_helper`: invalid type: boolean `true`, "
       "expected a string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + c.args.dump());
    auto resolver = invoke(c.name, c.args);
    ASSERT_TRUE(resolver->answered());
    EXPECT_EQ(resolver->thread, std::this_thread::get_id());
    if (c.error) {
      EXPECT_EQ(resolver->error, c.error);
    } else {
      ASSERT_TRUE(resolver->value);
      EXPECT_TRUE(resolver->value->is_boolean());
    }
  }
}

}  // namespace
}  // namespace okd::app
