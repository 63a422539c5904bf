#include "main/shell/run.h"

#include <pthread.h>

#include <gtest/gtest.h>

#include "framework/testing/fake_app.h"
#include "main/shell/app_context.h"
#include "main/shell/builtin.h"
#include "main/shell/router.h"

namespace okd::app {
namespace {

TEST(BuildOnThread, BuildsOnABigStackOnce) {
  int calls = 0;
  size_t stack = 0;
  auto r = build_on_thread(kContextStackSize, [&]() -> Result<fw::AppContext> {
    ++calls;
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    return build_app_context(builtin_pages());
  });
  ASSERT_TRUE(is_ok(r)) << failure_text(r);
  EXPECT_EQ(calls, 1);
  EXPECT_GE(stack, size_t{8 * 1024 * 1024});
  EXPECT_EQ(std::get<fw::AppContext>(r).config.identifier, "com.orvane.keth.desktop");
}

TEST(BuildOnThread, Failures) {
  auto failed = build_on_thread(kContextStackSize,
                                []() -> Result<fw::AppContext> { return Failure{"bad table"}; });
  ASSERT_FALSE(is_ok(failed));
  EXPECT_EQ(failure_text(failed),
            "application context: bad table\ngenerated context failed during creation");

  auto threw = build_on_thread(
      kContextStackSize, []() -> Result<fw::AppContext> { throw std::runtime_error("boom"); });
  ASSERT_FALSE(is_ok(threw));
  EXPECT_EQ(failure_text(threw),
            "application context: boom\ngenerated context failed during creation");

  // A stack below the system minimum cannot be set up.
  bool ran = false;
  auto no_thread = build_on_thread(1, [&]() -> Result<fw::AppContext> {
    ran = true;
    return fw::AppContext{};
  });
  ASSERT_FALSE(is_ok(no_thread));
  EXPECT_FALSE(ran);
  EXPECT_EQ(failure_text(no_thread).rfind("unable to create thread with 8MiB stack: ", 0), 0u);
}

TEST(RegisterApp, ManagesCurrentRoutesAndSetsUpOnce) {
  auto current = std::make_shared<Current>();
  fw::AppBuilder builder;
  register_app(builder, current);

  auto app = std::make_shared<fw::testing::FakeApp>(std::nullopt);
  builder.apply_managed(app->state());
  EXPECT_EQ(app->state<Current>(), current);
  ASSERT_TRUE(builder.handler());
  auto* entry = builder.handler().target<bool (*)(fw::InvokeMessage)>();
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(*entry, &invoke_handler_once);
  ASSERT_TRUE(builder.setup_step());

  ASSERT_EQ(builder.setup_step()(app), std::nullopt);
  ASSERT_EQ(app->created.size(), 1u);
  EXPECT_EQ(app->created[0].label, "main");
  EXPECT_TRUE(builder.setup_step()(app).has_value());  // never a second window
  EXPECT_EQ(app->created.size(), 1u);
}

}  // namespace
}  // namespace okd::app
