// Testing a server address: one GET of the server's metadata endpoint, with
// an answer for the connection page. Nothing is saved and Current is not
// touched.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "framework/app.h"
#include "platform/result.h"

namespace okd::app {

inline constexpr std::string_view kMetaPath = "/api/v1/meta";
inline constexpr std::string_view kExpectedApp = "orvane-keth";
inline constexpr uint64_t kExpectedApiVersion = 1;
inline constexpr std::chrono::milliseconds kServerTestTimeout{6000};
// A metadata reply is a few hundred bytes; a longer body counts as unreadable
// rather than filling memory for the whole time-out.
inline constexpr size_t kServerTestBodyLimit = 1 << 20;

// The parts of the server's metadata reply that matter.
struct ServerMeta {
  std::optional<uint64_t> api_version;         // only a JSON unsigned integer counts
  std::optional<std::string> backend_version;  // only a string counts
};

// The identity check: an object whose "app" is the string "orvane-keth",
// byte for byte. Nothing for any other value.
std::optional<ServerMeta> read_server_meta(const nlohmann::json& reply);

struct ServerTestResult {
  bool ok = false;
  std::string origin;
  std::string message;
  std::optional<std::string> backend_version;
  std::optional<uint64_t> api_version;

  // Exactly ok, origin, message, backend_version, api_version, in that order;
  // absent versions are null.
  nlohmann::ordered_json to_json() const;
};

struct TestServerOptions {
  std::chrono::milliseconds timeout = kServerTestTimeout;
  // Trusted in addition to the system's CAs. Tests only; the command never sets it.
  std::optional<std::filesystem::path> extra_ca_file;
};

// Fails only when the address does not normalise (its Turkish message) or the
// HTTP client cannot be set up (the client's text); every outcome that
// concerns the server is a result, possibly with ok false.
Result<ServerTestResult> test_server(std::string_view address,
                                     const TestServerOptions& options = {});

// Command entry for the router (runs as a task): takes "address" from the
// page's arguments and answers the result through the resolver.
void test_server_command(const fw::InvokeMessage& message);

}  // namespace okd::app
