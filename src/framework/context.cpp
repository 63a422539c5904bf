#include "framework/context.h"

#include "platform/url/url.h"

namespace okd::fw {

bool is_local_url(std::string_view text) {
  auto url = url::parse(text);
  if (!url || !url->has_host()) return false;
  if (url->scheme == kLocalScheme) return url->host.serialized == kLocalSchemeHost;
  return url->host.serialized == kLocalAssetHost;
}

}  // namespace okd::fw
