// Catalogs signed in-process with the test key pair of tests/data/catalog.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "catalog_sign.h"
#include "platform/crypto/crypto.h"

namespace okd::updates::testing {

inline std::string read_key(const char* name) {
  std::ifstream in(std::string(OKD_TEST_DATA_DIR) + "/catalog/" + name);
  std::string line;
  std::getline(in, line);
  return line;
}

inline const std::string& test_public_key() {
  static const std::string key = read_key("test-public-key.txt");
  return key;
}
inline const std::string& test_secret_key() {
  static const std::string key = read_key("test-secret-key.txt");
  return key;
}

inline constexpr uint64_t kNow = 1767225600;  // 2026-01-01 00:00:00 UTC

// A payload with one object per release.
inline nlohmann::json payload_with(nlohmann::json releases, uint64_t expires = kNow + 3600) {
  return nlohmann::json{
      {"schema", 1}, {"expires_unix", expires}, {"releases", std::move(releases)}};
}

inline std::string signature_of(const std::string& payload_bytes) {
  return *catalog_sign::sign_payload(payload_bytes, test_secret_key());
}

// The envelope around payload_bytes, signed with the test key.
inline std::string signed_catalog(const std::string& payload_bytes) {
  return *catalog_sign::make_signed_catalog(payload_bytes, test_secret_key());
}

inline std::string b64(const std::string& bytes) {
  return crypto::base64_encode(bytes);
}

}  // namespace okd::updates::testing
