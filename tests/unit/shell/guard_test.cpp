#include "main/shell/guard.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace okd::app {
namespace {

struct Launches {
  std::vector<std::string> urls;
  std::optional<std::string> failure;
  BrowserLauncher launcher() {
    return [this](const std::string& url) {
      urls.push_back(url);
      return failure;
    };
  }
};

bool decide(Current& current, std::string_view address, Launches& launches) {
  auto url = url::parse(address);
  EXPECT_TRUE(url) << address;
  return url && on_navigation(current, *url, launches.launcher());
}

TEST(NavigationGuard, RulesInOrder) {
  struct Case {
    const char* address;
    std::optional<std::string> current;
    bool allowed;
    bool launches;
  };
  const std::optional<std::string> none;
  const std::optional<std::string> server = "http://100.101.102.103:8000";
  const Case cases[] = {
      // 1. the framework's scheme, whatever its host
      {"okapp://localhost/index.html", none, true, false},
      {"okapp://elsewhere/x", none, true, false},
      // 2. the local asset host, any scheme and port
      {"http://okapp.localhost/index.html?change=1", none, true, false},
      {"https://okapp.localhost:9999/x", none, true, false},
      {"ws://okapp.localhost/", none, true, false},
      {"http://okapp.localhost.evil.example/", server, false, false},
      // 3. the sign-in page goes to the system browser
      {"https://accounts.google.com/o/oauth2/auth?x=1#f", server, false, true},
      {"https://accounts.google.com:444/", none, false, true},
      {"https://ACCOUNTS.google.com/", none, false, true},  // the parser lowers the host
      {"http://accounts.google.com/", server, false, false},
      {"https://accounts.google.com.evil.example/", none, false, false},
      // 4. only the connected origin
      {"http://100.101.102.103:8000/ui/", none, false, false},
      {"http://100.101.102.103:8000/ui/", server, true, false},
      {"http://100.101.102.103:8000", server, true, false},
      {"http://100.101.102.103:8001/ui/", server, false, false},
      {"https://100.101.102.103:8000/ui/", server, false, false},
      {"http://100.101.102.104:8000/ui/", server, false, false},
      {"blob:http://100.101.102.103:8000/uuid", server, true, false},
      {"about:blank", server, false, false},
      {"data:text/html,hi", server, false, false},
      // the whole origin, not a part of it: a stored origin that is a prefix
      // of the target's, or the target's of the stored one, by host or port
      {"http://100.101.102.103/ui/", std::optional<std::string>("http://100.101.102.10"), false,
       false},
      {"http://100.101.102.10/ui/", std::optional<std::string>("http://100.101.102.103"), false,
       false},
      {"http://h:8000/ui/", std::optional<std::string>("http://h:800"), false, false},
      {"http://h:800/ui/", std::optional<std::string>("http://h:8000"), false, false},
      {"http://h/ui/", std::optional<std::string>("http://h:8000"), false, false},
      {"http://127.0.0.1/", std::optional<std::string>("http://127.0.0.1"), true, false},
      {"http://127.0.0.1:80/", std::optional<std::string>("http://127.0.0.1"), true, false},
      // an opaque origin serialises as "null" and is compared as text like any
      // other; connect never stores that text, so in the program it is denied
      {"data:,x", std::optional<std::string>("null"), true, false},
  };
  for (const auto& c : cases) {
    Current current;
    current.value = c.current;
    Launches launches;
    EXPECT_EQ(decide(current, c.address, launches), c.allowed) << c.address;
    EXPECT_EQ(launches.urls.size(), c.launches ? 1u : 0u) << c.address;
  }
}

TEST(NavigationGuard, HandsTheWholeAddressToTheBrowser) {
  Current current;
  Launches launches;
  EXPECT_FALSE(decide(current, "https://accounts.google.com/signin?a=b#frag", launches));
  ASSERT_EQ(launches.urls.size(), 1u);
  EXPECT_EQ(launches.urls[0], "https://accounts.google.com/signin?a=b#frag");
}

TEST(NavigationGuard, ReportsABrowserThatCannotStart) {
  Current current;
  Launches launches;
  launches.failure = "No application is registered as handling this file";
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(decide(current, "https://accounts.google.com/", launches));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "sistem tarayıcısı açılamadı: No application is registered as handling this file\n");
}

// The window's entry decides as the guard does and keeps no reference to
// Current once it has answered.
TEST(NavigationGuard, TheWindowsEntryDecidesAlikeAndLetsCurrentGo) {
  auto current = std::make_shared<Current>();
  current->value = "http://127.0.0.1:8000";
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:8000/ui/", true},
      {"http://127.0.0.1:8001/ui/", false},
      {"okapp://localhost/index.html", true},
      {"about:blank", false},
  };
  for (const auto& [address, allowed] : cases) {
    auto url = url::parse(address);
    ASSERT_TRUE(url) << address;
    EXPECT_EQ(on_navigation_once(current, *url), allowed) << address;
    EXPECT_EQ(current.use_count(), 1) << address;
  }
}

TEST(NavigationGuard, FollowsTheLatestConnection) {
  Current current;
  Launches launches;
  EXPECT_FALSE(decide(current, "http://a.example:8000/ui/", launches));
  current.value = "http://a.example:8000";
  EXPECT_TRUE(decide(current, "http://a.example:8000/ui/", launches));
  current.value = "http://b.example:8000";
  EXPECT_FALSE(decide(current, "http://a.example:8000/ui/", launches));
  EXPECT_TRUE(decide(current, "http://b.example:8000/ui/", launches));
}

}  // namespace
}  // namespace okd::app
