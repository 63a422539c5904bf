// Ed25519, base64 (libsodium) and SHA-256 (OpenSSL libcrypto).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace okd::crypto {

// Standard alphabet with padding; refuses white space, missing or extra
// padding and non-zero unused bits.
std::optional<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// Strict Ed25519 verification (canonical S, no small-order R or key).
bool ed25519_verify(std::string_view signature64, std::string_view message,
                    std::string_view public_key32);

// True for 32 bytes that encode a canonical Edwards25519 point of the main
// subgroup that is not of small order.
bool ed25519_valid_public_key(std::string_view public_key32);

// Key generation and signing, for the catalog signer and for tests.
struct Ed25519KeyPair {
  std::string public_key;  // 32 bytes
  std::string secret_key;  // 64 bytes: seed followed by the public key
};
std::optional<Ed25519KeyPair> ed25519_keypair();
// The 64-byte detached signature; nothing when the secret key is not 64 bytes.
std::optional<std::string> ed25519_sign(std::string_view message, std::string_view secret_key64);

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  std::array<uint8_t, 32> finish();
  // finish() as 64 lower-case hexadecimal digits.
  std::string finish_hex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string to_hex_lower(const uint8_t* bytes, size_t n);

}  // namespace okd::crypto
