/*
 * Follows a command from capability declarations to a yes or no. sample_acl() feeds the
 * framework's manifests, a small app manifest and three capabilities to resolve_acl(), and the
 * Admit cases query the resulting table with a command, two labels and a page URL. Label patterns,
 * refusal text and the test for local URLs are checked on their own, without a table. Tests that
 * need a table build their own, so they share no state.
 */
#include "framework/acl.h"

#include <gtest/gtest.h>

#include "framework/context.h"

namespace okd::fw {
namespace {

TEST(LabelPattern, MatchesLikeAGlob) {
  struct Case {
    const char* pattern;
    const char* label;
    bool matches;
  };
  // The pattern must cover the whole label and letter case counts. A star may stand for nothing, a
  // question mark takes exactly one character. The last row has no b to end on, so a matcher that
  // tries every split of the stars would do a great deal of work before it answers false.
  const Case cases[] = {
      {"main", "main", true},
      {"main", "Main", false},
      {"main", "main ", false},
      {"main", "mai", false},
      {"main", "", false},
      {"*", "", true},
      {"*", "anything", true},
      {"m*n", "main", true},
      {"m*n", "mains", false},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"*-*", "a-b", true},
      {"a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(LabelPattern(c.pattern).matches(c.label), c.matches)
        << c.pattern << " vs " << c.label;
}

// One local grant for "main" and one remote grant for a named origin.
Acl sample_acl() {
  // Starting from the framework's manifests lets core:app:allow-version resolve below; the
  // unprefixed names are found under kAppManifestKey.
  std::map<std::string, PermissionManifest> manifests = framework_manifests();
  PermissionManifest app;
  app.permissions["allow-ping"] = {"allow-ping", std::nullopt, {"ping"}, {}};
  app.permissions["allow-pong"] = {"allow-pong", std::nullopt, {"pong"}, {}};
  app.permissions["deny-pong"] = {"deny-pong", std::nullopt, {}, {"pong"}};
  manifests[std::string(kAppManifestKey)] = app;
  // The lists are, in order, remote URL patterns, window patterns, webview patterns and
  // permissions. Holding both allow-pong and deny-pong sets up the case where a denial must beat a
  // grant.
  Capability local{"local", ExecutionContext::Local,
                   {},      {"main"},
                   {},      {"allow-ping", "allow-pong", "deny-pong", "core:app:allow-version"}};
  Capability remote{
      "remote", ExecutionContext::Remote, {"https://good.example/*"}, {"main"}, {}, {"allow-ping"}};
  // With no window pattern, this grant can match through the webview label alone.
  Capability by_webview{"wv", ExecutionContext::Local, {}, {}, {"side"}, {"allow-ping"}};
  auto acl = resolve_acl(manifests, {local, remote, by_webview});
  // ASSERT_TRUE needs a void function, so a failed resolve is recorded here and std::get then
  // throws.
  EXPECT_TRUE(is_ok(acl));
  return std::get<Acl>(std::move(acl));
}

TEST(Admit, DecidesByCommandPageAndLabels) {
  const Acl acl = sample_acl();
  const std::string local_page = "okapp://localhost/index.html";
  const std::string asset_page = "http://okapp.localhost/index.html?change=1";
  struct Case {
    const char* what;
    std::string_view command;
    std::string_view window;
    std::string_view webview;
    std::optional<std::string> url;
    bool admitted;
  };
  // Each refusal mostly changes one thing from an admitted row. Window "other" with webview "side"
  // passes because one matching label is enough, while a missing URL is refused even though both
  // labels match.
  const Case cases[] = {
      {"local page, main", "ping", "main", "main", local_page, true},
      {"asset host page, main", "ping", "main", "main", asset_page, true},
      {"window label case", "ping", "Main", "Main", local_page, false},
      {"other window", "ping", "second", "second", local_page, false},
      {"webview pattern alone", "ping", "other", "side", local_page, true},
      {"no committed page yet", "ping", "main", "main", std::nullopt, false},
      {"remote page, matching pattern", "ping", "main", "main", "https://good.example/ui/", true},
      {"remote page, other origin", "ping", "main", "main", "https://evil.example/ui/", false},
      {"local grant does not reach remote", "core:app:version", "main", "main",
       "https://good.example/ui/", false},
      {"framework version query", "core:app:version", "main", "main", local_page, true},
      {"framework command not granted", "core:window:close", "main", "main", local_page, false},
      {"name outside the table", "pingx", "main", "main", local_page, false},
      {"case of the name", "Ping", "main", "main", local_page, false},
      {"denied wins over allowed", "pong", "main", "main", local_page, false},
  };
  for (const auto& c : cases) {
    std::optional<std::string_view> url;
    // The view points into the row's own string, which outlives the call.
    if (c.url) url = *c.url;
    EXPECT_EQ(admit(acl, c.command, Caller{c.window, c.webview, url}), c.admitted) << c.what;
  }
}

TEST(ResolveAcl, NamesFrameworkCommandsByModuleAndRefusesUnknownPermissions) {
  const Acl acl = sample_acl();
  // Grants are keyed by the command's full name: core:app:allow-version yields core:app:version,
  // never a bare version that an app command could collide with.
  EXPECT_EQ(acl.grants.count("core:app:version"), 1u);
  EXPECT_EQ(acl.grants.count("version"), 0u);
  EXPECT_EQ(acl.denied.count("pong"), 1u);

  // One unknown permission fails the whole resolve instead of being dropped, and the text names
  // both the capability and the permission.
  auto bad =
      resolve_acl(framework_manifests(),
                  {Capability{"c", ExecutionContext::Local, {}, {"main"}, {}, {"allow-nope"}}});
  ASSERT_FALSE(is_ok(bad));
  EXPECT_EQ(failure_text(bad), "capability c: unknown permission allow-nope");
  auto bad_module = resolve_acl(
      framework_manifests(),
      {Capability{"c", ExecutionContext::Local, {}, {"main"}, {}, {"core:nope:allow-version"}}});
  EXPECT_FALSE(is_ok(bad_module));
}

TEST(NotAllowedText, NamesTheCommandAsSent) {
  EXPECT_EQ(not_allowed_text("load_saved"), "Command load_saved not allowed by ACL");
  EXPECT_EQ(not_allowed_text("update-status"), "Command update-status not allowed by ACL");
}

TEST(IsLocalUrl, OnlyTheFrameworksOwnOrigins) {
  struct Case {
    const char* url;
    bool local;
  };
  // The custom scheme needs the host localhost, and the http and https forms need exactly
  // okapp.localhost, with any port. Longer names that merely begin or end with that host are
  // refused.
  const Case cases[] = {
      {"okapp://localhost/index.html", true},
      {"okapp://localhost/", true},
      {"OKAPP://localhost/connect.js", true},
      {"okapp://LOCALHOST/index.html", false},  // opaque host keeps its case
      {"okapp://other/index.html", false},
      {"okapp:index.html", false},
      {"http://okapp.localhost/index.html", true},
      {"http://OKAPP.localhost:8080/x", true},
      {"https://okapp.localhost/", true},
      {"http://okapp.localhost.evil.example/", false},
      {"http://x.okapp.localhost/", false},
      {"http://127.0.0.1:8000/ui/", false},
      {"http://okd.localhost/", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_url(c.url), c.local) << c.url;
}

}  // namespace
}  // namespace okd::fw
