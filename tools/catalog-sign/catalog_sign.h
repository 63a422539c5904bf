// Signing release catalogs: key pairs and the signed envelope.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace okd::catalog_sign {

struct KeyPairText {
  std::string public_key;  // 44 characters of base64: 32 bytes
  std::string secret_key;  // 88 characters of base64: 64 bytes (seed, public key)
};

std::optional<KeyPairText> make_key_pair();

// The base64 signature of payload, or nothing when secret_key_base64 is not a
// 64-byte key.
std::optional<std::string> sign_payload(std::string_view payload,
                                        std::string_view secret_key_base64);

// {"payload":"<base64>","schema":1,"signature":"<base64>"} with the payload
// bytes exactly as given.
std::optional<std::string> make_signed_catalog(std::string_view payload,
                                               std::string_view secret_key_base64);

// The envelope from its parts, for catalogs that are wrong on purpose.
std::string envelope(std::string_view payload_base64, std::string_view signature_base64);

}  // namespace okd::catalog_sign
