// Loopback HTTP/1.1 and HTTPS servers for networked tests. Each server binds
// 127.0.0.1 on an ephemeral port when constructed and stops when destroyed;
// every connection carries one request and is closed after the reply.
//
//   using namespace okd::testing;
//   LoopbackServer server(Reply::json(R"({"app":"orvane-keth"})"));
//   client->get_buffered(server.url("/api/v1/meta"));
//   EXPECT_EQ(server.requests().at(0).target, "/api/v1/meta");
//
//   LoopbackServer routed(routes({{"/a", Reply::text(200, "A")},
//                                 {"/b", Reply::redirect(302, "/a")}}));
//   LoopbackServer silent(Reply::never_answer());     // accepts, reads, waits
//   LoopbackServer slow(Reply::text(200, "abcdef").slowly(1, std::chrono::milliseconds(200)));
//   LoopbackServer cut(Reply::text(200, std::string(1000, 'x')).cut_after(100));
//   LoopbackServer big(Reply::generated(512ull << 20));  // streamed, never held in memory
//
//   TestCa ca;                                         // see test_ca.h
//   LoopbackServer tls(ca, Reply::json("{}"));         // https://127.0.0.1:port
//
//   RefusingPort refused;                              // connect() is refused
//
// The server writes the status line and the reply's headers as given, then
// adds "Content-Length" (or with chunked(), "Transfer-Encoding: chunked") and
// "Connection: close" unless the reply names them itself.
//
// To show that nothing was sent, check connection_count() == 0 (no TCP
// connection at all) or request_count() == 0 (e.g. a TLS handshake that the
// client refused). Link okd_test_support; include "support/net/...".
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace okd::testing {

class TestCa;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// One request as the server received it.
struct RecordedRequest {
  std::string method;   // "GET"
  std::string target;   // the request target as sent: "/api/v1/meta?x=1"
  std::string version;  // "HTTP/1.1"
  HeaderList headers;   // in the order and letter case received
  std::string body;     // read only when Content-Length announces one

  // The first header of that name in any letter case.
  std::optional<std::string> header(std::string_view name) const;
  bool has_header(std::string_view name) const { return header(name).has_value(); }
};

// What the server does with a request.
struct Reply {
  int status = 200;
  std::string reason;  // empty: a common phrase for the status, else "Status"
  HeaderList headers;
  std::string body;

  // A streamed body of body_size bytes that generator fills piece by piece
  // (offset of the piece in the body, its bytes); replaces body when set.
  uint64_t body_size = 0;
  std::function<void(uint64_t offset, char* out, size_t n)> generator;

  // Raw bytes written before the status line, e.g. an interim
  // "HTTP/1.1 103 Early Hints\r\n\r\n".
  std::string preface;
  bool use_chunked = false;                  // Transfer-Encoding: chunked instead of Content-Length
  size_t piece_size = 64 * 1024;             // the body goes out in pieces of this size
  std::chrono::milliseconds head_delay{0};   // wait before the status line
  std::chrono::milliseconds piece_delay{0};  // wait before each body piece
  std::optional<uint64_t> cut_at;            // close the connection after this many body bytes
  bool hang = false;                         // send nothing; keep the connection open until stop()
  bool drop = false;                         // close the connection at once without a byte

  // Builders.
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  static Reply json(std::string body, int status = 200);
  static Reply redirect(int status, std::string location);
  static Reply generated(uint64_t size);  // pattern_byte(i) at offset i
  static Reply never_answer();
  static Reply close_at_once();

  // Modifiers, chainable on a temporary.
  Reply&& with_header(std::string name, std::string value) &&;
  Reply&& with_reason(std::string phrase) &&;
  Reply&& slowly(size_t piece, std::chrono::milliseconds delay) &&;
  Reply&& delayed(std::chrono::milliseconds delay) &&;
  Reply&& cut_after(uint64_t body_bytes) &&;
  Reply&& chunked() &&;
  Reply&& with_preface(std::string raw) &&;

  // The byte that generated() puts at offset i.
  static char pattern_byte(uint64_t i) { return static_cast<char>('a' + (i * 7 + i / 251) % 26); }
};

class LoopbackServer {
 public:
  using Handler = std::function<Reply(const RecordedRequest&)>;

  // Plain HTTP. Answers every request with reply, or with what handler
  // returns (handler runs on a connection thread, several at once).
  explicit LoopbackServer(Reply reply);
  explicit LoopbackServer(Handler handler);
  // HTTPS with the server certificate of ca.
  LoopbackServer(const TestCa& ca, Reply reply);
  LoopbackServer(const TestCa& ca, Handler handler);
  ~LoopbackServer();  // stop()
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  uint16_t port() const { return port_; }
  bool tls() const { return tls_ != nullptr; }
  // "127.0.0.1:43210", the address as a user would type it.
  std::string address() const;
  // "http://127.0.0.1:43210" or "https://127.0.0.1:43210".
  std::string origin() const;
  // origin() + path; path starts with "/".
  std::string url(std::string_view path) const;

  // Every request received so far, in arrival order (copies).
  std::vector<RecordedRequest> requests() const;
  size_t request_count() const;
  // Requests received so far for exactly this target.
  size_t request_count(std::string_view target) const;
  // Accepted TCP connections, including those that sent nothing or failed TLS.
  size_t connection_count() const;
  // Waits until at least n requests have arrived; false on time-out.
  bool wait_for_requests(size_t n, std::chrono::milliseconds timeout) const;

  // Closes the listener and every open connection, ends delays and hangs, and
  // joins the threads. Idempotent.
  void stop();

 private:
  struct Tls;
  LoopbackServer(const TestCa* ca, Handler handler);
  void accept_loop();
  void serve(int fd);
  // Sleeps up to d; false when the server is stopping.
  bool pause(std::chrono::milliseconds d);

  Handler handler_;
  std::unique_ptr<Tls> tls_;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<RecordedRequest> requests_;
  size_t connections_ = 0;
  std::vector<int> open_fds_;
  std::vector<std::thread> workers_;
};

// A handler that answers by exact request target (query included);
// fallback for the rest.
LoopbackServer::Handler routes(std::map<std::string, Reply> by_target,
                               Reply fallback = Reply::text(404, "not found"));

// A loopback port with a bound socket that never listens: connecting to it is
// refused for as long as the object lives.
class RefusingPort {
 public:
  RefusingPort();
  ~RefusingPort();
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  uint16_t port() const { return port_; }
  std::string address() const;  // "127.0.0.1:port"
  std::string origin() const;   // "http://127.0.0.1:port"

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace okd::testing
