/*
 * Makes Ed25519 key pairs and signed catalogs, with keys, payload and signature all carried as
 * base64 text. Signing decodes the key, signs the payload and wraps both in a JSON envelope; a
 * failure at any step comes back as nullopt.
 */
#include "catalog_sign.h"

#include <nlohmann/json.hpp>

#include "platform/crypto/crypto.h"

namespace okd::catalog_sign {

std::optional<KeyPairText> make_key_pair() {
  auto pair = crypto::ed25519_keypair();
  if (!pair) return std::nullopt;
  return KeyPairText{crypto::base64_encode(pair->public_key),
                     crypto::base64_encode(pair->secret_key)};
}

std::optional<std::string> sign_payload(std::string_view payload,
                                        std::string_view secret_key_base64) {
  auto secret = crypto::base64_decode(secret_key_base64);
  if (!secret) return std::nullopt;
  auto signature = crypto::ed25519_sign(payload, *secret);
  if (!signature) return std::nullopt;
  return crypto::base64_encode(*signature);
}

std::optional<std::string> make_signed_catalog(std::string_view payload,
                                               std::string_view secret_key_base64) {
  auto signature = sign_payload(payload, secret_key_base64);
  if (!signature) return std::nullopt;
  // The signature covers the raw payload bytes, not their base64 text, so a verifier has to decode
  // the payload first.
  return envelope(crypto::base64_encode(payload), *signature);
}

std::string envelope(std::string_view payload_base64, std::string_view signature_base64) {
  // nlohmann::json sorts object keys, so the output order is payload, schema, signature whatever
  // the order here.
  nlohmann::json doc{{"schema", 1},
                     {"payload", std::string(payload_base64)},
                     {"signature", std::string(signature_base64)}};
  return doc.dump();
}

}  // namespace okd::catalog_sign
