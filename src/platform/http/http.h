// HTTP/1.1 client over TLS on libcurl. One client per operation.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace okd::http {

struct ClientOptions {
  // Whole-request limit: from the start of the request until the body is read.
  std::chrono::milliseconds total_timeout{30000};
  // Redirects are never followed; a 3xx answer is the answer.
  // Extra trust anchors (PEM file) on top of the system's CA bundle. Tests only:
  // the shipped program never sets it.
  std::optional<std::filesystem::path> extra_ca_file;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// What a body callback answers: go on, or stop the transfer here.
enum class BodyAction { Continue, Stop };

struct Response {
  long status = 0;
  Headers headers;
};

struct Outcome {
  // Set when the request failed before a status arrived or while the body was
  // read (connect error, TLS error, time-out, cut connection). The client's own
  // wording.
  std::optional<std::string> error;
  // True once the status line has arrived.
  bool got_status = false;
  long status = 0;
  // True when a callback asked to stop; error then stays unset.
  bool stopped = false;
};

class Client {
 public:
  // Fails with the client's error text when it cannot be set up.
  static std::variant<std::unique_ptr<Client>, std::string> create(ClientOptions options);
  virtual ~Client() = default;

  // GET url. on_status runs once when the status and headers have arrived,
  // before any body chunk; answering Stop ends the transfer. on_chunk gets the
  // body in arrival order. Interim 1xx answers are skipped. Either callback may
  // be empty. An exception a callback throws ends the transfer and is thrown
  // on from get(). Only request_headers and the client's defaults (Host, Accept:
  // */*) are sent: no User-Agent.
  virtual Outcome get(const std::string& url, const Headers& request_headers,
                      const std::function<BodyAction(const Response&)>& on_status,
                      const std::function<BodyAction(std::string_view chunk)>& on_chunk) = 0;

  // Convenience: the whole body in memory (for small answers).
  struct Buffered {
    Outcome outcome;
    std::string body;
  };
  Buffered get_buffered(const std::string& url, const Headers& request_headers = {});
};

// "503 Service Unavailable", or "599 <unknown status code>".
std::string status_text(long code);

}  // namespace okd::http
