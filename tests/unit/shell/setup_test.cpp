#include "main/shell/setup.h"

#include <gtest/gtest.h>

#include "framework/testing/fake_app.h"
#include "platform/url/url.h"

namespace okd::app {
namespace {

TEST(StartupScript, IsBuiltExactly) {
  EXPECT_EQ(startup_script(),
            "window.__ORVANE_DESKTOP__ = Object.freeze({ home: "
            "\"http://okapp.localhost/index.html?change=1\", version: \"0.3.15\", build: 3015, "
            "externalOAuth: true });");
}

TEST(StartupScript, EscapesItsStrings) {
  EXPECT_EQ(startup_script("a\"b\\c\n</script>", "1.2.3", 1002003),
            "window.__ORVANE_DESKTOP__ = Object.freeze({ home: \"a\\\"b\\\\c\\n</script>\", "
            "version: \"1.2.3\", build: 1002003, externalOAuth: true });");
}

TEST(StartupScript, HomeLeadsBackToTheConnectionPageForChanging) {
  auto home = url::parse(change_server_home());
  ASSERT_TRUE(home);
  EXPECT_EQ(home->host.serialized, "okapp.localhost");
  EXPECT_EQ(home->pathname(), "/index.html");
  EXPECT_EQ(home->query, "change=1");
}

TEST(Setup, CreatesTheMainWindowWithTheGuard) {
  auto app = std::make_shared<fw::testing::FakeApp>(std::nullopt);
  auto current = std::make_shared<Current>();
  ASSERT_EQ(setup(app, current), std::nullopt);
  ASSERT_EQ(app->created.size(), 1u);
  const fw::WindowOptions& w = app->created[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.page, "index.html");
  EXPECT_EQ(w.title, "Orvane Keth");
  EXPECT_EQ(w.width, 1366);
  EXPECT_EQ(w.height, 768);
  EXPECT_EQ(w.min_width, 1024);
  EXPECT_EQ(w.min_height, 640);
  EXPECT_EQ(w.init_script, startup_script());
  ASSERT_TRUE(w.on_navigation);

  // The guard reads the same Current that connect writes.
  auto server = url::parse("http://127.0.0.1:8000/ui/");
  ASSERT_TRUE(server);
  EXPECT_FALSE(w.on_navigation(*server));
  current->value = "http://127.0.0.1:8000";
  EXPECT_TRUE(w.on_navigation(*server));
  EXPECT_TRUE(w.on_navigation(*url::parse("okapp://localhost/index.html")));
  // The window's guard holds the one reference beside the test's; deciding
  // leaves no other behind.
  EXPECT_EQ(current.use_count(), 2);
}

TEST(Setup, AnswersAWindowFailure) {
  auto app = std::make_shared<fw::testing::FakeApp>(std::nullopt);
  app->create_failure = "no display";
  EXPECT_EQ(setup(app, std::make_shared<Current>()), "no display");
}

}  // namespace
}  // namespace okd::app
