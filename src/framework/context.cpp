#include "framework/context.h"

#include "platform/url/url.h"

namespace okd::fw {

bool is_local_url(std::string_view text) {
  auto url = url::parse(text);
  if (!url || !url->has_host()) return false;
  if (url->scheme == kLocalScheme) return url->host.serialized == kLocalSchemeHost;
  return url->host.serialized == kLocalAssetHost;
}

bool same_document_origin(std::string_view sender, const std::optional<std::string>& current) {
  if (!current) return false;
  const bool local = is_local_url(sender);
  if (local || is_local_url(*current)) return local && is_local_url(*current);
  auto a = url::parse(sender);
  auto b = url::parse(*current);
  if (!a || !b) return false;
  const std::string origin = a->origin();
  return origin != "null" && origin == b->origin();
}

}  // namespace okd::fw
