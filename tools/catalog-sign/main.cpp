// catalog-sign keygen <secret-key-file> <public-key-file>
// catalog-sign sign <secret-key-file> <payload-file> <catalog-file>
//
// Key files hold one line of base64. The secret key never leaves the signing
// machine; only the public key goes into config/catalog-public-key.txt.
#include <sys/stat.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "catalog_sign.h"
#include "platform/fs/fs.h"

namespace {

int usage() {
  std::fputs(
      "usage: catalog-sign keygen <secret-key-file> <public-key-file>\n"
      "       catalog-sign sign <secret-key-file> <payload-file> <catalog-file>\n",
      stderr);
  return 2;
}

std::string strip(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

bool write_or_report(const std::string& path, const std::string& text) {
  if (auto ec = okd::fs::write_file(path, text)) {
    std::fprintf(stderr, "catalog-sign: cannot write %s: %s\n", path.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

std::optional<std::string> read_or_report(const std::string& path) {
  auto bytes = okd::fs::read_file(path);
  if (auto* ec = std::get_if<std::error_code>(&bytes)) {
    std::fprintf(stderr, "catalog-sign: cannot read %s: %s\n", path.c_str(), ec->message().c_str());
    return std::nullopt;
  }
  return std::get<std::string>(bytes);
}

int keygen(const std::string& secret_path, const std::string& public_path) {
  auto pair = okd::catalog_sign::make_key_pair();
  if (!pair) {
    std::fputs("catalog-sign: key generation failed\n", stderr);
    return 1;
  }
  // The secret key file is readable by its owner only.
  const mode_t old_mask = ::umask(077);
  const bool secret_ok = write_or_report(secret_path, pair->secret_key + "\n");
  ::umask(old_mask);
  if (!secret_ok || !write_or_report(public_path, pair->public_key + "\n")) return 1;
  return 0;
}

int sign(const std::string& secret_path, const std::string& payload_path,
         const std::string& out_path) {
  auto secret = read_or_report(secret_path);
  auto payload = read_or_report(payload_path);
  if (!secret || !payload) return 1;
  // The payload is signed byte for byte as it is in the file.
  auto catalog = okd::catalog_sign::make_signed_catalog(*payload, strip(*secret));
  if (!catalog) {
    std::fputs("catalog-sign: the secret key file does not hold a 64-byte base64 key\n", stderr);
    return 1;
  }
  return write_or_report(out_path, *catalog) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string_view command = argv[1];
  if (command == "keygen" && argc == 4) return keygen(argv[2], argv[3]);
  if (command == "sign" && argc == 5) return sign(argv[2], argv[3], argv[4]);
  return usage();
}
