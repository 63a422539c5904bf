// One copy of the program's updater for the two-copy tests: runs one update
// operation on an application folder as a command of the program would and
// writes its outcome to standard output as one JSON line, {"value": state} or
// {"error": text}.
//
//   update_copy APP_DIR OPERATION PUBLIC_KEY CA_FILE NOW
//
// OPERATION is check, download or install. The free space is ample. The
// install's start writes {"launching": package} and waits for a line on
// standard input, then writes {"launched": what the package file holds then}
// before it reports the start as done.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "framework/testing/fake_app.h"
#include "platform/crypto/crypto.h"
#include "updates/check.h"
#include "updates/download.h"
#include "updates/install.h"

namespace {

using Json = nlohmann::json;

std::string summary_of(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "missing";
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  okd::crypto::Sha256 digest;
  digest.update(bytes);
  return std::to_string(bytes.size()) + " bytes, sha256 " + digest.finish_hex();
}

void say(const Json& line) {
  std::cout << line.dump() << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::cerr << "usage: update_copy APP_DIR OPERATION PUBLIC_KEY CA_FILE NOW\n";
    return 2;
  }
  const std::string operation = argv[2];
  auto app = std::make_shared<okd::fw::testing::FakeApp>(std::filesystem::path(argv[1]), 1);

  okd::updates::UpdaterOptions options;
  const uint64_t now = std::stoull(argv[5]);
  options.clock = [now] { return now; };
  options.public_key = argv[3];
  options.net.extra_ca_file = std::string(argv[4]);
  options.net.total_timeout = std::chrono::seconds(60);
  options.free_space = [](const std::filesystem::path&) -> std::variant<uint64_t, std::error_code> {
    return uint64_t{1} << 40;
  };
  options.launch = [](const std::filesystem::path& package) -> okd::updates::Done {
    say({{"launching", package.string()}});
    std::string line;
    std::getline(std::cin, line);
    say({{"launched", summary_of(package)}});
    return std::monostate{};
  };

  okd::Result<okd::updates::UpdateState> outcome = okd::Failure{"unknown operation " + operation};
  if (operation == "check") outcome = okd::updates::run_update_check(app, options);
  if (operation == "download") outcome = okd::updates::download_package(app, options);
  if (operation == "install") outcome = okd::updates::run_installer_start(app, options);

  if (auto* state = std::get_if<okd::updates::UpdateState>(&outcome))
    say({{"value", *state}});
  else
    say({{"error", okd::failure_text(outcome)}});
  return 0;
}
