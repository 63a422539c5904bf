// Downloads one generated package (512 MiB unless given in MiB as the first
// argument) from a loopback HTTPS server through the updater's download, and
// the same file with `curl -s -o FILE URL && sha256sum FILE`; prints both
// throughputs, their ratio and the peak resident memory of the updater's run.
// Runs are interleaved (the second argument, 3 unless given) and the medians
// are compared.
//
//   build/bench/download/bench_download [MiB] [runs]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalog_sign.h"
#include "framework/testing/fake_app.h"
#include "platform/crypto/crypto.h"
#include "support/net/loopback_server.h"
#include "support/net/test_ca.h"
#include "updates/download.h"
#include "updates/state.h"

namespace fs = std::filesystem;
using nlohmann::json;
using okd::testing::LoopbackServer;
using okd::testing::Reply;
using okd::testing::TestCa;

namespace {

std::string read_line(const fs::path& p) {
  std::ifstream in(p);
  std::string line;
  std::getline(in, line);
  return line;
}

void write_text(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// The digest of what Reply::generated(size) sends, from its own generator.
std::string generated_sha256(const Reply& reply) {
  okd::crypto::Sha256 h;
  std::vector<char> buf(1 << 20);
  for (uint64_t off = 0; off < reply.body_size; off += buf.size()) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(buf.size(), reply.body_size - off));
    reply.generator(off, buf.data(), n);
    h.update(std::string_view(buf.data(), n));
  }
  return h.finish_hex();
}

// Peak resident set size since the last reset, in KiB (VmHWM).
long peak_rss_kib() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}
// Makes VmHWM start again from the current resident size.
bool reset_peak_rss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const uint64_t size = mib << 20;

  std::random_device rd;
  const fs::path root =
      fs::temp_directory_path() /
      ("okd-bench-download-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
  const fs::path app_dir = root / "com.orvane.keth.desktop";
  const fs::path updates = app_dir / "updates";
  const fs::path bin = root / "bin";

  // check_windows_version asks powershell.exe; a stand-in answers at once.
  write_text(bin / "powershell.exe", "#!/bin/sh\necho 10.0.22631.0\n");
  fs::permissions(bin / "powershell.exe", fs::perms::owner_all);
  ::setenv("PATH", (bin.string() + ":" + std::getenv("PATH")).c_str(), 1);

  TestCa ca;
  Reply package = Reply::generated(size);
  package.piece_size = 256 * 1024;
  std::printf("package: %llu MiB, computing its digest...\n", static_cast<unsigned long long>(mib));
  const std::string digest = generated_sha256(package);
  LoopbackServer server(ca, package);
  const std::string url = server.url("/OrvaneKeth-Setup-0.4.0.exe");

  const uint64_t now = static_cast<uint64_t>(std::time(nullptr));
  const json release{{"product", "desktop"},
                     {"platform", "windows"},
                     {"architecture", "x86_64"},
                     {"channel", "stable"},
                     {"version", "0.4.0"},
                     {"build", 4000},
                     {"install_kind", "inno-setup"},
                     {"package_signature", "ed25519-catalog"},
                     {"protocol_min", 1},
                     {"protocol_max", 1},
                     {"size", size},
                     {"sha256", digest},
                     {"package_url", url},
                     {"backend_min", "1.0.0"},
                     {"backend_max", "2.0.0"},
                     {"min_os", "10.0.17763"}};
  const std::string payload =
      json{{"schema", 1}, {"expires_unix", now + 86400}, {"releases", json::array({release})}}
          .dump();
  const fs::path keys = fs::path(OKD_TEST_DATA_DIR) / "catalog";
  write_text(updates / "catalog.json", *okd::catalog_sign::make_signed_catalog(
                                           payload, read_line(keys / "test-secret-key.txt")));

  okd::updates::UpdaterOptions options;
  options.public_key = read_line(keys / "test-public-key.txt");
  options.net.extra_ca_file = ca.ca_file();
  auto app = std::make_shared<okd::fw::testing::FakeApp>(app_dir, 1);

  const fs::path curl_file = root / "curl-download";
  const std::string pipeline = "curl -s --cacert '" + ca.ca_file().string() + "' -o '" +
                               curl_file.string() + "' '" + url + "' && sha256sum '" +
                               curl_file.string() + "' > '" + (root / "sum").string() + "'";

  std::vector<double> ours, theirs;
  long peak_kib = 0;
  bool ok = true;
  for (int i = 0; i < runs && ok; ++i) {
    if (!reset_peak_rss()) std::fprintf(stderr, "peak memory not reset; it includes set-up\n");
    auto start = std::chrono::steady_clock::now();
    auto outcome = okd::updates::download_package(app, options);
    ours.push_back(seconds_since(start));
    peak_kib = std::max(peak_kib, peak_rss_kib());
    if (!okd::is_ok(outcome)) {
      std::fprintf(stderr, "download failed: %s\n", okd::failure_text(outcome).c_str());
      ok = false;
      break;
    }

    start = std::chrono::steady_clock::now();
    const int rc = std::system(pipeline.c_str());
    theirs.push_back(seconds_since(start));
    if (rc != 0 || read_line(root / "sum").substr(0, 64) != digest) {
      std::fprintf(stderr, "curl pipeline failed (%d)\n", rc);
      ok = false;
    }
    std::error_code ec;
    fs::remove(curl_file, ec);
    std::printf("run %d: download_package %.3f s, curl + sha256sum %.3f s\n", i + 1, ours.back(),
                theirs.back());
  }

  if (ok) {
    const double mb = static_cast<double>(size) / 1e6;
    const double ours_rate = mb / median(ours), theirs_rate = mb / median(theirs);
    std::printf("download_package (single pass, fsync):  %8.1f MB/s\n", ours_rate);
    std::printf("curl -o FILE && sha256sum FILE:         %8.1f MB/s\n", theirs_rate);
    std::printf("ratio single pass / two passes:         %8.2f (target >= 1.5)\n",
                ours_rate / theirs_rate);
    std::printf("peak resident memory during download:   %8.1f MiB (target < 64)\n",
                static_cast<double>(peak_kib) / 1024.0);
  }
  app.reset();
  server.stop();
  std::error_code ec;
  fs::remove_all(root, ec);
  return ok ? 0 : 1;
}
