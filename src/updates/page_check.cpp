#include "updates/page_check.h"

#include <optional>
#include <string>

#include "framework/context.h"
#include "platform/url/url.h"

namespace okd::updates {

Done require_local_page(const fw::WebviewWindow& window) {
  // The committed address, not the one being loaded. Admission has already
  // required the command's sender to be of this document's origin.
  const std::optional<std::string> address = window.committed_url();
  if (!address) return Failure{std::string(kPageUnknownText)};
  const std::optional<url::Url> parsed = url::parse(*address);
  if (!parsed) return Failure{std::string(kPageUnknownText)};

  if (parsed->has_host()) {
    const std::string& host = parsed->host.serialized;
    if (parsed->scheme == fw::kLocalScheme && host == fw::kLocalSchemeHost) return std::monostate{};
    if (parsed->scheme == "http" && host == fw::kLocalAssetHost) return std::monostate{};
  }
  return Failure{std::string(kRemotePageText)};
}

}  // namespace okd::updates
