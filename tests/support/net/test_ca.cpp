/*
 * Makes a throwaway certificate authority and a server certificate signed by it, and keeps them as
 * PEM files in a temporary directory that the destructor removes. The constructor does the work in
 * order: it builds and signs the CA, builds the server certificate against it, signs that with the
 * CA key and writes the files. The CA key is not written, so nothing more can be signed once the
 * constructor returns. A certificate must be complete before it is signed, because the signature
 * covers its contents.
 */
#include "support/net/test_ca.h"

#include <arpa/inet.h>

#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace okd::testing {
namespace {

// Reports the oldest error in OpenSSL's queue for this thread, or only the given text when the
// queue is empty.
[[noreturn]] void fail(const std::string& what) {
  unsigned long e = ERR_get_error();
  char text[256] = "";
  if (e) ERR_error_string_n(e, text, sizeof text);
  throw std::runtime_error("TestCa: " + what + (e ? std::string(": ") + text : ""));
}

struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

Key new_key() {
  Key key(EVP_EC_gen("P-256"));
  if (!key) fail("key generation");
  return key;
}

// The context carries both certificates because some values are computed from them: "hash" from
// the subject's public key, "keyid" from the issuer's key identifier.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) fail(std::string("extension ") + OBJ_nid2sn(nid));
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Random positive serial, so that certificates of different runs never clash.
void set_random_serial(X509* cert) {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) fail("random serial");
  // Clearing the top bit keeps the number positive: a first byte of 0xff becomes 0x7f.
  bytes[0] &= 0x7f;
  BIGNUM* bn = BN_bin2bn(bytes, sizeof bytes, nullptr);
  if (!bn || !BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert))) fail("serial");
  BN_free(bn);
}

Cert new_cert(const std::string& common_name, EVP_PKEY* subject_key) {
  Cert cert(X509_new());
  if (!cert) fail("X509_new");
  // The field counts from zero, so 2 means X.509 v3, which extensions require.
  X509_set_version(cert.get(), 2);
  set_random_serial(cert.get());
  // Starting an hour in the past keeps a peer whose clock runs slightly behind from finding the
  // certificate not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);
  X509_set_pubkey(cert.get(), subject_key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("okd tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1,
                             0);
  return cert;
}

void write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) throw std::runtime_error("TestCa: cannot write " + path.string());
  bool ok = cert ? PEM_write_X509(f, cert) == 1
                 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
  // fclose comes first in the expression so that it runs even after a failed write; it also
  // reports errors from flushing buffered data.
  ok = std::fclose(f) == 0 && ok;
  if (!ok) fail("writing " + path.string());
}

std::string random_tag() {
  unsigned char bytes[4];
  RAND_bytes(bytes, sizeof bytes);
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
  return text;
}

// The subjectAltName value for names: IP entries for addresses, DNS for the
// rest.
std::string alt_names(const std::vector<std::string>& names) {
  std::string out;
  for (const auto& name : names) {
    unsigned char address[16];
    const bool ip = ::inet_pton(AF_INET, name.c_str(), address) == 1 ||
                    ::inet_pton(AF_INET6, name.c_str(), address) == 1;
    out += (out.empty() ? "" : ",") + std::string(ip ? "IP:" : "DNS:") + name;
  }
  return out;
}

}  // namespace

TestCa::TestCa() : TestCa({"localhost", "127.0.0.1", "::1"}) {}

TestCa::TestCa(const std::vector<std::string>& server_names) {
  if (server_names.empty()) throw std::invalid_argument("TestCa: no server name");
  std::string pattern = (std::filesystem::temp_directory_path() / "okd-ca-XXXXXX").string();
  // mkdtemp replaces the X's in place, so pattern holds the real directory name afterwards.
  if (!mkdtemp(pattern.data())) {
    throw std::system_error(errno, std::generic_category(), "TestCa: mkdtemp");
  }
  dir_ = pattern;
  ca_file_ = dir_ / "ca.pem";
  cert_file_ = dir_ / "server.pem";
  key_file_ = dir_ / "server-key.pem";

  // Distinct names per instance: a client that trusts one TestCa must not find
  // another's issuer by name.
  const std::string tag = random_tag();
  Key ca_key = new_key();
  Cert ca = new_cert("okd test CA " + tag, ca_key.get());
  // Issuer equals subject: the CA is self-signed.
  X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get()));
  add_ext(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_ext(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  add_ext(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  if (!X509_sign(ca.get(), ca_key.get(), EVP_sha256())) fail("signing the CA");

  Key server_key = new_key();
  Cert server = new_cert(server_names.front(), server_key.get());
  // Has to equal the CA's subject, since clients look for the issuer by that name.
  X509_set_issuer_name(server.get(), X509_get_subject_name(ca.get()));
  add_ext(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_ext(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  add_ext(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  add_ext(server.get(), ca.get(), NID_subject_key_identifier, "hash");
  // Copies the CA's subject key identifier, so that extension must already be on the CA
  // certificate.
  add_ext(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  add_ext(server.get(), ca.get(), NID_subject_alt_name, alt_names(server_names).c_str());
  if (!X509_sign(server.get(), ca_key.get(), EVP_sha256())) fail("signing the server certificate");

  write_pem(ca_file_, ca.get(), nullptr);
  write_pem(cert_file_, server.get(), nullptr);
  write_pem(key_file_, nullptr, server_key.get());
}

TestCa::~TestCa() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

}  // namespace okd::testing
