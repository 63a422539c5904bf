#include "main/shell/app_context.h"

#include <nlohmann/json.hpp>

#include "framework/acl.h"
#include "main/shell/builtin.h"
#include "updates/version.h"

namespace okd::app {

namespace {

using Json = nlohmann::json;

Result<Json> read_json(const fw::AssetStore& store, std::string_view path) {
  auto bytes = store.get(path);
  if (!bytes) return Failure{"built-in configuration lacks " + std::string(path)};
  Json value = Json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded())
    return Failure{"built-in configuration " + std::string(path) + " is not JSON"};
  return value;
}

std::vector<std::string> strings(const Json& value) {
  std::vector<std::string> out;
  if (value.is_array())
    for (const auto& v : value)
      if (v.is_string()) out.push_back(v.get<std::string>());
  return out;
}

fw::PermissionManifest to_manifest(const Json& j) {
  fw::PermissionManifest manifest;
  if (j.contains("default") && j["default"].is_string())
    manifest.default_set = j["default"].get<std::string>();
  for (const auto& p : j.value("permissions", Json::array())) {
    fw::Permission permission;
    permission.identifier = p.value("identifier", "");
    if (p.contains("description") && p["description"].is_string())
      permission.description = p["description"].get<std::string>();
    const Json commands = p.value("commands", Json::object());
    permission.commands_allow = strings(commands.value("allow", Json::array()));
    permission.commands_deny = strings(commands.value("deny", Json::array()));
    manifest.permissions[permission.identifier] = std::move(permission);
  }
  return manifest;
}

fw::Capability to_capability(const Json& j) {
  fw::Capability cap;
  cap.identifier = j.value("identifier", "");
  cap.context = j.value("local", true) ? fw::ExecutionContext::Local : fw::ExecutionContext::Remote;
  if (j.contains("remote"))
    cap.remote_url_patterns = strings(j["remote"].value("urls", Json::array()));
  cap.windows = strings(j.value("windows", Json::array()));
  cap.webviews = strings(j.value("webviews", Json::array()));
  cap.permissions = strings(j.value("permissions", Json::array()));
  return cap;
}

}  // namespace

Result<fw::AppContext> build_app_context(const fw::AssetStore& pages) {
  return build_app_context(pages, builtin_config());
}

Result<fw::AppContext> build_app_context(const fw::AssetStore& pages,
                                         const fw::AssetStore& config) {
  auto app = read_json(config, "/app.json");
  if (!is_ok(app)) return Failure{failure_text(app)};
  auto permissions = read_json(config, "/permissions.json");
  if (!is_ok(permissions)) return Failure{failure_text(permissions)};
  auto capability = read_json(config, "/capability-main.json");
  if (!is_ok(capability)) return Failure{failure_text(capability)};
  const Json& a = std::get<Json>(app);

  fw::AppContext context;
  try {
    context.config.product_name = a.at("product_name").get<std::string>();
    context.config.version = a.at("version").get<std::string>();
    context.config.identifier = a.at("identifier").get<std::string>();
    context.config.global_bridge = a.at("global_bridge").get<bool>();
    const Json& security = a.at("security");
    // The framework's IPC origin completes the policy.
    context.config.content_security_policy =
        security.at("csp").get<std::string>() + " " + std::string(fw::kIpcHttpOrigin);
    context.config.freeze_prototype = security.at("freeze_prototype").get<bool>();
    const Json& package = a.at("package");
    context.package.name = package.at("name").get<std::string>();
    context.package.version = package.at("version").get<std::string>();
    context.package.authors = package.at("authors").get<std::string>();
    context.package.description = package.at("description").get<std::string>();
    context.package.package_name = package.at("package_name").get<std::string>();
  } catch (const Json::exception& e) {
    return Failure{std::string("built-in configuration /app.json: ") + e.what()};
  }
  // The version must be three numbers; the framework's version query answers it.
  if (!is_ok(updates::parse_version(context.config.version)))
    return Failure{"built-in configuration: invalid version " + context.config.version};

  auto manifests = fw::framework_manifests();
  manifests[std::string(fw::kAppManifestKey)] = to_manifest(std::get<Json>(permissions));
  auto acl = fw::resolve_acl(std::move(manifests), {to_capability(std::get<Json>(capability))});
  if (!is_ok(acl)) return Failure{failure_text(acl)};
  context.acl = std::get<fw::Acl>(std::move(acl));

  context.assets = &pages;
  // The PNG that the backend registers as the default window icon. The RGBA
  // form comes from the program file's icon resource on Windows only.
  context.default_window_icon_png = config.get("/icon.png");
  return context;
}

}  // namespace okd::app
