// The signed release catalog: the updater's HTTP client, the address rule,
// the download and the verification.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "platform/http/http.h"
#include "platform/result.h"
#include "platform/url/url.h"
#include "updates/state.h"

namespace okd::updates {

// The envelope served at the catalog address: `schema` 1, base64 `payload`
// and base64 `signature`.
using SignedCatalog = nlohmann::json;
// The decoded, verified payload: `schema` 1, `expires_unix`, `releases`.
using CatalogPayload = nlohmann::json;

inline constexpr uint64_t CATALOG_MAX_BYTES = 262144;
inline constexpr std::string_view kCatalogTooLargeText = "Katalog boyut sınırı";
inline constexpr std::chrono::seconds UPDATE_HTTP_TIMEOUT{120};

// "https://<release host>/downloads/orvaneketh/releases/stable.json".
extern const std::string& DEFAULT_CATALOG_URL;
// The one key that signs catalogs: 44 characters of standard base64.
extern const std::string_view CATALOG_PUBLIC_KEY;

// How the updater reaches the network. The defaults are the program's; tests
// add a trust anchor for their loopback server or shorten the time-out.
struct NetOptions {
  std::chrono::milliseconds total_timeout = UPDATE_HTTP_TIMEOUT;
  std::optional<std::filesystem::path> extra_ca_file;
};

// A new client: total time-out, redirects not followed. "Ağ başlatılamadı".
Result<std::unique_ptr<http::Client>> update_http_client(const NetOptions& options = {});

// An absolute https address with a host and no user name, password, query or
// fragment. "HTTPS yayın kaynağı ayarlanmamış" when it does not parse,
// "Yayın adresi reddedildi" when it breaks the rule.
Result<url::Url> check_release_url(std::string_view text);

// The answer of a GET whose body is kept only when the status is 200 and only
// up to max_bytes, counted chunk by chunk as it arrives (Content-Length is
// never trusted): the chunk that crosses the limit is dropped, too_big is set
// and the transfer stops.
struct BoundedBody {
  http::Outcome outcome;
  long status = 0;
  bool too_big = false;
  std::string body;
};
BoundedBody get_bounded(http::Client& client, const std::string& url,
                        const http::Headers& request_headers, uint64_t max_bytes);

// GETs the catalog with "Cache-Control: no-cache"; answers the body of a 200
// answer of at most CATALOG_MAX_BYTES. Blocks the calling worker until the
// transfer ends.
Result<std::string> fetch_catalog(std::string_view source, const NetOptions& options = {});

// Checks size, envelope, signature (with public_key_base64), payload, schema
// and expiry (now < expires_unix) in that order; answers the parsed payload.
Result<CatalogPayload> verify_catalog(std::string_view bytes, std::string_view public_key_base64,
                                      const UpdaterClock& now);
// The program's form: CATALOG_PUBLIC_KEY and the real clock.
Result<CatalogPayload> verify_catalog(std::string_view bytes);

}  // namespace okd::updates
