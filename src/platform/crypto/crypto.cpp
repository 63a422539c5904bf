#include "platform/crypto/crypto.h"

#include <openssl/evp.h>
#include <sodium.h>

#include <stdexcept>

namespace okd::crypto {
namespace {

// libsodium must be initialised once before its first use; sodium_init() is
// itself thread-safe and idempotent.
void ensure_sodium() {
  static const int ready = sodium_init();
  if (ready < 0) throw std::runtime_error("libsodium could not be initialised");
}

}  // namespace

std::optional<std::string> base64_decode(std::string_view text) {
  ensure_sodium();
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t out_len = 0;
  // No ignore set and no end pointer: any byte outside the alphabet, missing
  // or surplus padding, trailing text and non-zero unused bits all fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &out_len, nullptr,
                        sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(out_len);
  return out;
}

std::string base64_encode(std::string_view bytes) {
  ensure_sodium();
  const size_t len = sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  std::string out(len, '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(len - 1);  // the encoded length counts the terminating NUL
  return out;
}

bool ed25519_verify(std::string_view signature64, std::string_view message,
                    std::string_view public_key32) {
  ensure_sodium();
  if (signature64.size() != crypto_sign_BYTES || public_key32.size() != crypto_sign_PUBLICKEYBYTES)
    return false;
  // libsodium's verification is the strict one: canonical S, no small-order R
  // or key, and no cofactor in the equation.
  return crypto_sign_verify_detached(
             reinterpret_cast<const unsigned char*>(signature64.data()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(),
             reinterpret_cast<const unsigned char*>(public_key32.data())) == 0;
}

bool ed25519_valid_public_key(std::string_view public_key32) {
  ensure_sodium();
  if (public_key32.size() != crypto_sign_PUBLICKEYBYTES) return false;
  return crypto_core_ed25519_is_valid_point(
             reinterpret_cast<const unsigned char*>(public_key32.data())) == 1;
}

std::optional<Ed25519KeyPair> ed25519_keypair() {
  ensure_sodium();
  Ed25519KeyPair pair;
  pair.public_key.resize(crypto_sign_PUBLICKEYBYTES);
  pair.secret_key.resize(crypto_sign_SECRETKEYBYTES);
  if (crypto_sign_keypair(reinterpret_cast<unsigned char*>(pair.public_key.data()),
                          reinterpret_cast<unsigned char*>(pair.secret_key.data())) != 0)
    return std::nullopt;
  return pair;
}

std::optional<std::string> ed25519_sign(std::string_view message, std::string_view secret_key64) {
  ensure_sodium();
  if (secret_key64.size() != crypto_sign_SECRETKEYBYTES) return std::nullopt;
  std::string sig(crypto_sign_BYTES, '\0');
  if (crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                           reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                           reinterpret_cast<const unsigned char*>(secret_key64.data())) != 0)
    return std::nullopt;
  return sig;
}

struct Sha256::Impl {
  EVP_MD_CTX* ctx = nullptr;
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  if (impl_->ctx == nullptr || EVP_DigestInit_ex(impl_->ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(impl_->ctx);
    throw std::runtime_error("SHA-256 context could not be set up");
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(impl_->ctx);
}

void Sha256::update(std::string_view bytes) {
  if (!bytes.empty() && EVP_DigestUpdate(impl_->ctx, bytes.data(), bytes.size()) != 1)
    throw std::runtime_error("SHA-256 update failed");
}

std::array<uint8_t, 32> Sha256::finish() {
  std::array<uint8_t, 32> out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(impl_->ctx, out.data(), &len) != 1 || len != out.size())
    throw std::runtime_error("SHA-256 finish failed");
  return out;
}

std::string Sha256::finish_hex() {
  const auto digest = finish();
  return to_hex_lower(digest.data(), digest.size());
}

std::string to_hex_lower(const uint8_t* bytes, size_t n) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 0x0f]);
  }
  return out;
}

}  // namespace okd::crypto
