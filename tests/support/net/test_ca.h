// A throw-away certificate authority for HTTPS tests.
//
//   okd::testing::TestCa ca;                       // new keys, new temp folder
//   okd::testing::LoopbackServer server(ca, okd::testing::Reply::json("{}"));
//   okd::http::ClientOptions options;
//   options.extra_ca_file = ca.ca_file();          // trust it for this client only
//
// A server started with one TestCa and a client that trusts another (or none)
// sees an untrusted certificate.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace okd::testing {

class TestCa {
 public:
  // Generates a CA (P-256 key, self-signed) and a server certificate that it
  // issues for localhost, 127.0.0.1 and ::1, valid from an hour ago for 30
  // days, and writes them as PEM files into a fresh temporary folder. Throws
  // std::runtime_error when OpenSSL or the file system fails.
  TestCa();
  // The same, with the server certificate issued for server_names only: each
  // an IP address or a DNS name (the first one is also the common name).
  explicit TestCa(const std::vector<std::string>& server_names);
  ~TestCa();  // removes the folder
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The CA certificate: what a client adds to its trust anchors.
  const std::filesystem::path& ca_file() const { return ca_file_; }
  // The server certificate and its private key.
  const std::filesystem::path& cert_file() const { return cert_file_; }
  const std::filesystem::path& key_file() const { return key_file_; }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_, ca_file_, cert_file_, key_file_;
};

}  // namespace okd::testing
