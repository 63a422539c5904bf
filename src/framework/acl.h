// Access control for page commands: permission manifests and the resolved
// grant table that admission reads.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
  std::optional<std::string_view> page_url;  // committed main-frame address
};

// Admits a command exactly when a grant for its name applies to the caller.
bool admit(const Acl& acl, std::string_view command, const Caller& caller);

// The refusal text.
std::string not_allowed_text(std::string_view command);

// The framework's own commands, reachable through the same bridge.
inline constexpr std::string_view kAppVersionCommand = "core:app:version";

}  // namespace okd::fw
