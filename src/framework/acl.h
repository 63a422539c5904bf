// Access control for page commands: permission manifests and the resolved
// grant table that admission reads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace okd::fw {

struct Permission {
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allow;
  std::vector<std::string> commands_deny;
};

struct PermissionManifest {
  std::optional<std::string> default_set;
  std::map<std::string, Permission> permissions;  // sorted by identifier
};

// A glob over labels: '*' any run, '?' one character; everything else literal.
class LabelPattern {
 public:
  explicit LabelPattern(std::string pattern) : pattern_(std::move(pattern)) {}
  bool matches(std::string_view label) const;
  const std::string& text() const { return pattern_; }

 private:
  std::string pattern_;
};

enum class ExecutionContext { Local, Remote };

struct Grant {
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> remote_url_patterns;  // only for Remote
  std::vector<LabelPattern> window_patterns;
  std::vector<LabelPattern> webview_patterns;
};

struct Acl {
  std::map<std::string, PermissionManifest> manifests;  // by manifest key
  std::map<std::string, std::vector<Grant>> grants;     // by command name
  std::map<std::string, std::vector<Grant>> denied;     // by command name
};

struct Caller {
  std::string_view window_label;
  std::string_view webview_label;
  // The address of the document that sent the command, as the framework saw
  // it when the page posted; nothing when unknown.
  std::optional<std::string_view> page_url;
};

// Admits a command exactly when a grant for its name applies to the caller
// and no denial for it does.
bool admit(const Acl& acl, std::string_view command, const Caller& caller);

// The key of the program's own manifest in Acl::manifests.
inline constexpr std::string_view kAppManifestKey = "__app-acl__";

// A capability as declared: which pages in which windows get which
// permissions. A permission is named "identifier" for the program's manifest
// or "<manifest key>:identifier" for one of the framework's.
struct Capability {
  std::string identifier;
  ExecutionContext context = ExecutionContext::Local;
  std::vector<std::string> remote_url_patterns;
  std::vector<std::string> windows;   // label patterns
  std::vector<std::string> webviews;  // label patterns
  std::vector<std::string> permissions;
};

// The framework's own manifests: "core:app" with allow-version/deny-version.
std::map<std::string, PermissionManifest> framework_manifests();

// Resolves capabilities against manifests into the grant and denied tables.
// A framework command is named "<manifest key>:<command>" in the tables. Fails
// on a permission that no manifest holds.
Result<Acl> resolve_acl(std::map<std::string, PermissionManifest> manifests,
                        const std::vector<Capability>& capabilities);

// The refusal text.
std::string not_allowed_text(std::string_view command);

// The framework's own commands, reachable through the same bridge.
inline constexpr std::string_view kAppVersionCommand = "core:app:version";

}  // namespace okd::fw
