#include "framework/gtk/local_scheme.h"

#include <libsoup/soup.h>

#include "platform/url/url.h"

namespace okd::fw::gtk {
namespace {

std::string local_origin() {
  return std::string(kLocalScheme) + "://" + std::string(kLocalSchemeHost);
}

}  // namespace

std::string local_page_url(std::string_view page) {
  if (url::parse(page)) return std::string(page);
  while (!page.empty() && page.front() == '/') page.remove_prefix(1);
  return local_origin() + "/" + std::string(page);
}

std::optional<std::string> asset_host_to_local(std::string_view text) {
  auto u = url::parse(text);
  if (!u || !u->has_host() || u->host.serialized != kLocalAssetHost) return std::nullopt;
  std::string out = local_origin() + u->pathname();
  if (u->query) out += "?" + *u->query;
  if (u->fragment) out += "#" + *u->fragment;
  return out;
}

void serve_local_request(const AppContext& context, WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  auto u = url::parse(uri ? uri : "");
  std::optional<std::string> body;
  std::string path;
  if (u && u->has_host() && u->host.serialized == kLocalSchemeHost && context.assets) {
    path = u->pathname();
    if (path == "/") path = "/index.html";
    body = context.assets->get(path);
  }
  const bool found = body.has_value();
  if (!found) body = "Not Found";
  const std::string type = found ? std::string(mime_type_for(path)) : "text/plain";

  GBytes* bytes = g_bytes_new(body->data(), body->size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(body->size()));
  if (found)
    webkit_uri_scheme_response_set_status(response, 200, "OK");
  else
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  if (!context.config.content_security_policy.empty())
    soup_message_headers_append(headers, "Content-Security-Policy",
                                context.config.content_security_policy.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace okd::fw::gtk
