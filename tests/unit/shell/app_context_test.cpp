#include "main/shell/app_context.h"

#include <gtest/gtest.h>

#include <map>

#include "framework/acl.h"
#include "main/shell/builtin.h"
#include "updates/state.h"

namespace okd::app {
namespace {

const char* const kCommands[] = {
    "connect",         "helper_available", "load_saved",         "run_tailscale_helper",
    "save_server",     "tailscale_info",   "test_server",        "update_check",
    "update_download", "update_install",   "update_preferences", "update_status",
};

const fw::AppContext& context() {
  static const fw::AppContext c = [] {
    auto r = build_app_context(builtin_pages());
    if (!is_ok(r)) ADD_FAILURE() << failure_text(r);
    return std::get<fw::AppContext>(std::move(r));
  }();
  return c;
}

TEST(AppContext, Identity) {
  const auto& c = context();
  EXPECT_EQ(c.config.product_name, "Orvane Keth");
  EXPECT_EQ(c.config.version, "0.3.15");
  EXPECT_EQ(c.config.version, updates::APP_VERSION);
  EXPECT_EQ(c.config.identifier, "com.orvane.keth.desktop");
  EXPECT_TRUE(c.config.freeze_prototype);
  EXPECT_TRUE(c.config.global_bridge);
  EXPECT_EQ(c.package.name, "Orvane Keth");
  EXPECT_EQ(c.package.version, "0.3.15");
  EXPECT_EQ(c.package.authors, "");
  EXPECT_EQ(c.package.package_name, "orvane-keth-desktop");
  EXPECT_EQ(c.package.package_name, OKD_PROGRAM_FILE_NAME);
  EXPECT_EQ(c.package.description,
            "Orvane Keth masaüstü istemcisi — yerel veya Tailscale üzerindeki Orvane Keth "
            "sunucusunun /ui arayüzünü açar.");
  EXPECT_EQ(c.package.description.size(), 117u);  // bytes of UTF-8
}

TEST(AppContext, ContentSecurityPolicy) {
  const std::string& csp = context().config.content_security_policy;
  EXPECT_EQ(csp.size(), 132u);
  EXPECT_EQ(csp,
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; connect-src ipc: " +
                std::string(fw::kIpcHttpOrigin));
  EXPECT_EQ(fw::kIpcHttpOrigin.size(), 20u);
}

TEST(AppContext, PagesAndIcon) {
  const auto& c = context();
  ASSERT_EQ(c.assets, &builtin_pages());
  for (const char* page :
       {"/index.html", "/connect.js", "/updates.js", "/connect.css", "/logo-drop.svg"})
    EXPECT_TRUE(c.assets->get(page)) << page;
  EXPECT_FALSE(c.assets->get("/app.json"));
  EXPECT_NE(c.assets->get("/index.html")->find("Orvane Keth"), std::string::npos);
  ASSERT_TRUE(c.default_window_icon_png);
  EXPECT_EQ(c.default_window_icon_png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
}

TEST(AppContext, PermissionManifest) {
  const auto& manifests = context().acl.manifests;
  ASSERT_EQ(manifests.count("__app-acl__"), 1u);
  const auto& m = manifests.at("__app-acl__");
  EXPECT_FALSE(m.default_set);
  ASSERT_EQ(m.permissions.size(), 24u);
  auto it = m.permissions.begin();
  for (const char* kind : {"allow-", "deny-"}) {
    for (const std::string command : kCommands) {
      std::string id = kind + command;
      std::replace(id.begin() + 5, id.end(), '_', '-');
      ASSERT_EQ(it->first, id);
      const fw::Permission& p = it->second;
      EXPECT_EQ(p.identifier, id);
      EXPECT_FALSE(p.description);
      const bool allow = std::string(kind) == "allow-";
      EXPECT_EQ(p.commands_allow,
                allow ? std::vector<std::string>{command} : std::vector<std::string>{});
      EXPECT_EQ(p.commands_deny,
                allow ? std::vector<std::string>{} : std::vector<std::string>{command});
      ++it;
    }
  }
}

TEST(AppContext, GrantTable) {
  const auto& acl = context().acl;
  std::vector<std::string> expected(std::begin(kCommands), std::end(kCommands));
  expected.push_back(std::string(fw::kAppVersionCommand));
  std::sort(expected.begin(), expected.end());
  std::vector<std::string> names;
  for (const auto& [name, grants] : acl.grants) {
    names.push_back(name);
    ASSERT_EQ(grants.size(), 1u) << name;
    const fw::Grant& g = grants[0];
    EXPECT_EQ(g.context, fw::ExecutionContext::Local) << name;
    EXPECT_TRUE(g.remote_url_patterns.empty()) << name;
    ASSERT_EQ(g.window_patterns.size(), 1u) << name;
    EXPECT_EQ(g.window_patterns[0].text(), "main") << name;
    EXPECT_TRUE(g.webview_patterns.empty()) << name;
  }
  EXPECT_EQ(names, expected);
  EXPECT_EQ(names.size(), 13u);
  EXPECT_TRUE(acl.denied.empty());
}

TEST(AppContext, Admission) {
  const auto& acl = context().acl;
  const std::string local = "okapp://localhost/index.html";
  const std::string asset = "http://okapp.localhost/index.html?change=1";
  const std::string server = "http://127.0.0.1:8000/ui/";
  struct Case {
    std::string command;
    std::string window;
    std::optional<std::string> page;
    bool admitted;
  };
  std::vector<Case> cases;
  for (const char* command : kCommands) {
    cases.push_back({command, "main", local, true});
    cases.push_back({command, "main", asset, true});
    cases.push_back({command, "main", server, false});
    cases.push_back({command, "main", std::nullopt, false});
    cases.push_back({command, "Main", local, false});
    cases.push_back({command, "main2", local, false});
    cases.push_back({command, "mai", local, false});
  }
  cases.push_back({std::string(fw::kAppVersionCommand), "main", local, true});
  cases.push_back({std::string(fw::kAppVersionCommand), "main", server, false});
  cases.push_back({"core:window:close", "main", local, false});
  cases.push_back({"core:event:listen", "main", local, false});
  cases.push_back({"Connect", "main", local, false});
  cases.push_back({"update-status", "main", local, false});
  cases.push_back({"version", "main", local, false});
  for (const auto& c : cases) {
    std::optional<std::string_view> page;
    if (c.page) page = *c.page;
    EXPECT_EQ(fw::admit(acl, c.command, fw::Caller{c.window, c.window, page}), c.admitted)
        << c.command << " in " << c.window << " from " << c.page.value_or("(none)");
  }
}

// A configuration store in memory, for the failures of building.
class MapStore : public fw::AssetStore {
 public:
  std::map<std::string, std::string, std::less<>> files;
  std::optional<std::string> get(std::string_view path) const override {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
};

TEST(AppContext, BrokenConfigurationFails) {
  MapStore good;
  for (const char* f : {"/app.json", "/permissions.json", "/capability-main.json"})
    good.files[f] = *builtin_config().get(f);
  ASSERT_TRUE(is_ok(build_app_context(builtin_pages(), good)));

  struct Case {
    const char* what;
    const char* file;
    std::optional<std::string> content;
  };
  const Case cases[] = {
      {"missing file", "/permissions.json", std::nullopt},
      {"not JSON", "/app.json", "{"},
      {"missing key", "/app.json", R"({"product_name":"x"})"},
      {"bad version", "/app.json", std::nullopt},
      {"unknown permission", "/capability-main.json",
       R"({"identifier":"main","local":true,"windows":["main"],"permissions":["allow-nothing"]})"},
  };
  for (const auto& c : cases) {
    MapStore store = good;
    if (std::string(c.what) == "bad version") {
      auto app = nlohmann::json::parse(store.files["/app.json"]);
      app["version"] = "0.3";
      store.files["/app.json"] = app.dump();
    } else if (c.content) {
      store.files[c.file] = *c.content;
    } else {
      store.files.erase(c.file);
    }
    EXPECT_FALSE(is_ok(build_app_context(builtin_pages(), store))) << c.what;
  }
}

}  // namespace
}  // namespace okd::app
