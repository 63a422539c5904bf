// Server addresses as the user types them, and the origin that names a server.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.h"
#include "platform/url/url.h"

namespace okd::app {

// Trims, adds "http://" when there is no "://", parses, and accepts only an
// http or https address with a host, no credentials, no path and no query.
// The failure text is one of the four Turkish messages.
Result<url::Url> normalize_server_address(std::string_view address);

// The ASCII serialisation of the address's origin ("http://127.0.0.1:8000").
std::string origin_of(const url::Url& address);

}  // namespace okd::app
