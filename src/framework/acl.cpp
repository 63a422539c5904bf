#include "framework/acl.h"

#include "framework/context.h"

namespace okd::fw {

namespace {

// Iterative glob with single-star backtracking: linear in practice, no
// recursion on hostile patterns.
bool glob(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool any_matches(const std::vector<LabelPattern>& patterns, std::string_view label) {
  for (const auto& pattern : patterns)
    if (pattern.matches(label)) return true;
  return false;
}

bool context_matches(const Grant& grant, bool local, const std::optional<std::string_view>& url) {
  if (grant.context == ExecutionContext::Local) return local;
  if (local || !url) return false;
  for (const auto& pattern : grant.remote_url_patterns)
    if (glob(pattern, *url)) return true;
  return false;
}

}  // namespace

bool LabelPattern::matches(std::string_view label) const {
  return glob(pattern_, label);
}

namespace {

bool any_applies(const std::map<std::string, std::vector<Grant>>& table, std::string_view command,
                 bool local, const Caller& caller) {
  auto it = table.find(std::string(command));
  if (it == table.end()) return false;
  for (const Grant& grant : it->second) {
    if (!context_matches(grant, local, caller.page_url)) continue;
    if (any_matches(grant.webview_patterns, caller.webview_label) ||
        any_matches(grant.window_patterns, caller.window_label))
      return true;
  }
  return false;
}

}  // namespace

bool admit(const Acl& acl, std::string_view command, const Caller& caller) {
  // A page whose address is not known yet counts as remote with no address,
  // which no grant admits.
  const bool local = caller.page_url && is_local_url(*caller.page_url);
  return any_applies(acl.grants, command, local, caller) &&
         !any_applies(acl.denied, command, local, caller);
}

std::map<std::string, PermissionManifest> framework_manifests() {
  PermissionManifest app;
  app.permissions["allow-version"] = Permission{"allow-version", std::nullopt, {"version"}, {}};
  app.permissions["deny-version"] = Permission{"deny-version", std::nullopt, {}, {"version"}};
  return {{"core:app", std::move(app)}};
}

Result<Acl> resolve_acl(std::map<std::string, PermissionManifest> manifests,
                        const std::vector<Capability>& capabilities) {
  Acl acl;
  acl.manifests = std::move(manifests);
  for (const Capability& cap : capabilities) {
    Grant grant;
    grant.context = cap.context;
    grant.remote_url_patterns = cap.remote_url_patterns;
    for (const auto& w : cap.windows) grant.window_patterns.emplace_back(w);
    for (const auto& w : cap.webviews) grant.webview_patterns.emplace_back(w);
    for (const std::string& name : cap.permissions) {
      const auto colon = name.rfind(':');
      const std::string key =
          colon == std::string::npos ? std::string(kAppManifestKey) : name.substr(0, colon);
      const std::string id = colon == std::string::npos ? name : name.substr(colon + 1);
      const std::string prefix = colon == std::string::npos ? "" : key + ":";
      auto manifest = acl.manifests.find(key);
      const Permission* permission = nullptr;
      if (manifest != acl.manifests.end()) {
        auto it = manifest->second.permissions.find(id);
        if (it != manifest->second.permissions.end()) permission = &it->second;
      }
      if (!permission)
        return Failure{"capability " + cap.identifier + ": unknown permission " + name};
      for (const auto& command : permission->commands_allow)
        acl.grants[prefix + command].push_back(grant);
      for (const auto& command : permission->commands_deny)
        acl.denied[prefix + command].push_back(grant);
    }
  }
  return acl;
}

std::string not_allowed_text(std::string_view command) {
  std::string text = "Command ";
  text += command;
  text += " not allowed by ACL";
  return text;
}

}  // namespace okd::fw
