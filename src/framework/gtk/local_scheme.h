// The local scheme that serves the built-in pages, and the addresses of
// those pages.
#pragma once

#include <webkit/webkit.h>

#include <optional>
#include <string>
#include <string_view>

#include "framework/context.h"

namespace okd::fw::gtk {

// The address of a built-in page: "index.html?change=1" becomes
// "okapp://localhost/index.html?change=1". Absolute addresses stay as given.
std::string local_page_url(std::string_view page);

// For an address on the local asset host (any scheme), the same path, query
// and fragment on the local scheme; nothing for every other address.
std::optional<std::string> asset_host_to_local(std::string_view url);

// Answers one request of the local scheme from context's pages, with the
// page policy header; 404 for anything else.
void serve_local_request(const AppContext& context, WebKitURISchemeRequest* request);

}  // namespace okd::fw::gtk
