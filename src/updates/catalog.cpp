#include "updates/catalog.h"

#include "platform/crypto/crypto.h"
#include "platform/json/json.h"
#include "updates/json_values.h"

namespace okd::updates {

// Never destroyed: a worker's update pass may still read it while the
// process ends and static objects go.
const std::string& DEFAULT_CATALOG_URL = *new const std::string(
    std::string("https://") + OKD_CATALOG_HOST + "/downloads/orvaneketh/releases/stable.json");
const std::string_view CATALOG_PUBLIC_KEY = OKD_CATALOG_PUBLIC_KEY;

namespace {

// The JSON integer 1: not 1.0, not "1".
bool is_schema_one(const Json& object) {
  return unsigned_member(object, "schema") == 1u;
}

// The string's text, or "" when the key is missing or not a string.
std::string text_or_empty(const Json& object, std::string_view key) {
  return string_member(object, key).value_or(std::string());
}

}  // namespace

Result<std::unique_ptr<http::Client>> update_http_client(const NetOptions& options) {
  http::ClientOptions settings;
  settings.total_timeout = options.total_timeout;
  settings.extra_ca_file = options.extra_ca_file;
  auto client = http::Client::create(std::move(settings));
  if (auto* made = std::get_if<std::unique_ptr<http::Client>>(&client)) return std::move(*made);
  return Failure{"Ağ başlatılamadı"};
}

Result<url::Url> check_release_url(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return Failure{"HTTPS yayın kaynağı ayarlanmamış"};
  const bool acceptable = parsed->scheme == "https" && parsed->has_host() &&
                          parsed->username.empty() && !parsed->has_password() &&
                          !parsed->query.has_value() && !parsed->fragment.has_value();
  if (!acceptable) return Failure{"Yayın adresi reddedildi"};
  return std::move(*parsed);
}

BoundedBody get_bounded(http::Client& client, const std::string& url,
                        const http::Headers& request_headers, uint64_t max_bytes) {
  BoundedBody got;
  got.outcome = client.get(
      url, request_headers,
      [&](const http::Response& head) {
        got.status = head.status;
        return head.status == 200 ? http::BodyAction::Continue : http::BodyAction::Stop;
      },
      [&](std::string_view chunk) {
        if (chunk.size() > max_bytes - got.body.size()) {
          got.too_big = true;
          return http::BodyAction::Stop;
        }
        got.body.append(chunk);
        return http::BodyAction::Continue;
      });
  return got;
}

Result<std::string> fetch_catalog(std::string_view source, const NetOptions& options) {
  auto client = update_http_client(options);
  if (!is_ok(client)) return Failure{failure_text(client)};
  auto address = check_release_url(source);
  if (!is_ok(address)) return Failure{failure_text(address)};

  BoundedBody got = get_bounded(*std::get<0>(client), std::get<url::Url>(address).href(),
                                {{"Cache-Control", "no-cache"}}, CATALOG_MAX_BYTES);
  if (!got.outcome.got_status) return Failure{"Yayın kaynağına ulaşılamadı"};
  if (got.status != 200) return Failure{"Katalog doğrudan200 dönmedi"};
  if (got.too_big) return Failure{"Katalog çok büyük"};
  if (got.outcome.error) return Failure{"Katalog indirmesi kesildi"};
  return std::move(got.body);
}

Result<CatalogPayload> verify_catalog(std::string_view bytes, std::string_view public_key_base64,
                                      const UpdaterClock& now) {
  if (bytes.size() > CATALOG_MAX_BYTES) return Failure{std::string(kCatalogTooLargeText)};

  auto envelope = json::parse_strict(bytes);
  if (!envelope) return Failure{"Katalog JSON geçersiz"};
  if (!is_schema_one(*envelope)) return Failure{"Katalog sürümü uyumsuz"};

  auto payload = crypto::base64_decode(text_or_empty(*envelope, "payload"));
  if (!payload) return Failure{"Katalog bozuk"};
  auto signature = crypto::base64_decode(text_or_empty(*envelope, "signature"));
  if (!signature) return Failure{"İmza geçersiz"};

  auto key = crypto::base64_decode(public_key_base64);
  if (!key || key->size() != 32 || !crypto::ed25519_valid_public_key(*key))
    return Failure{"Anahtar geçersiz"};
  if (signature->size() != 64) return Failure{"İmza geçersiz"};
  if (!crypto::ed25519_verify(*signature, *payload, *key))
    return Failure{"Katalog imzası geçersiz"};

  // The signed bytes themselves are parsed; nothing is re-serialised. The
  // reader's nesting bound keeps the payload shallow enough to be copied into
  // the state and written out.
  auto parsed = json::parse_strict(*payload);
  if (!parsed) return Failure{"Katalog geçersiz"};
  const auto expires = unsigned_member(*parsed, "expires_unix");
  if (!expires) return Failure{"Katalog geçerlilik bilgisi eksik"};
  if (!is_schema_one(*parsed) || !(now() < *expires))
    return Failure{"Katalog süresi dolmuş/sürümü uyumsuz"};
  return std::move(*parsed);
}

Result<CatalogPayload> verify_catalog(std::string_view bytes) {
  return verify_catalog(bytes, CATALOG_PUBLIC_KEY, updater_clock());
}

}  // namespace okd::updates
