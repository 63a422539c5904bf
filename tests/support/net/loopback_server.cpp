#include "support/net/loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "support/net/test_ca.h"

namespace okd::testing {
namespace {

// The length test comes first because std::equal reads b for the full length of a.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

const char* common_reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    default:
      return "Status";
  }
}

bool names_header(const HeaderList& headers, std::string_view name) {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return iequals(h.first, name); });
}

[[noreturn]] void throw_errno(const char* what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// One accepted connection, plain or TLS.
struct Connection {
  int fd = -1;
  SSL* ssl = nullptr;

  // Leaves fd open: serve closes it under the server's lock. SSL_set_fd attaches the descriptor
  // without ownership, so SSL_free, which runs after that close, does not close a number that may
  // by then belong to another connection.
  ~Connection() {
    if (ssl) SSL_free(ssl);
  }
  long read_some(char* buf, size_t n) {
    if (ssl) {
      int r = SSL_read(ssl, buf, static_cast<int>(std::min<size_t>(n, 1 << 30)));
      return r > 0 ? r : -1;
    }
    for (;;) {
      ssize_t r = ::recv(fd, buf, n, 0);
      if (r < 0 && errno == EINTR) continue;
      return r > 0 ? r : -1;
    }
  }
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      long w;
      if (ssl) {
        int r =
            SSL_write(ssl, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 30)));
        w = r > 0 ? r : -1;
      } else {
        w = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (w < 0 && errno == EINTR) continue;
      }
      if (w <= 0) return false;
      data.remove_prefix(static_cast<size_t>(w));
    }
    return true;
  }
};

// Reads the request head (and a Content-Length body); nothing when the peer
// closes or sends garbage.
std::optional<RecordedRequest> read_request(Connection& c) {
  std::string data;
  size_t head_end;
  char buf[4096];
  // Searches the whole buffer after each read, so a blank line split across two reads is still
  // found. The size test runs before the next read, so a head without an end is given up once it
  // exceeds 1 MiB.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos) {
    if (data.size() > (1 << 20)) return std::nullopt;
    long r = c.read_some(buf, sizeof buf);
    if (r <= 0) return std::nullopt;
    data.append(buf, static_cast<size_t>(r));
  }
  RecordedRequest req;
  std::string_view head(data.data(), head_end);
  size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  // For "GET /a HTTP/1.1" the spaces are at 3 and 6, giving a target of 6 - 3 - 1 = 2 characters
  // from index 4. With one space or none both searches agree, and the request is rejected.
  size_t s1 = request_line.find(' ');
  size_t s2 = request_line.rfind(' ');
  if (s1 == std::string_view::npos || s2 == s1) return std::nullopt;
  req.method = request_line.substr(0, s1);
  req.target = request_line.substr(s1 + 1, s2 - s1 - 1);
  req.version = request_line.substr(s2 + 1);
  while (line_end != std::string_view::npos) {
    size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line = head.substr(
        start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    req.headers.emplace_back(std::string(line.substr(0, colon)),
                             std::string(trim(line.substr(colon + 1))));
  }
  req.body = data.substr(head_end + 4);
  if (auto length = req.header("Content-Length")) {
    size_t want = std::stoul(*length);
    while (req.body.size() < want) {
      long r = c.read_some(buf, sizeof buf);
      if (r <= 0) break;
      req.body.append(buf, static_cast<size_t>(r));
    }
  }
  return req;
}

// TLS writes go through OpenSSL, where send's MSG_NOSIGNAL cannot be given, so the signal is
// ignored for the whole process.
void ignore_sigpipe_once() {
  static std::once_flag once;
  std::call_once(once, [] { ::signal(SIGPIPE, SIG_IGN); });
}

int bind_loopback(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw_errno("socket");
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // close may overwrite errno, so the bind error is kept for throw_errno.
    int e = errno;
    ::close(fd);
    errno = e;
    throw_errno("bind");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (iequals(n, name)) return v;
  }
  return std::nullopt;
}

// ---- Reply builders ----

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}
Reply Reply::json(std::string body, int status) {
  return text(status, std::move(body), "application/json");
}
Reply Reply::redirect(int status, std::string location) {
  Reply r;
  r.status = status;
  r.headers.emplace_back("Location", std::move(location));
  return r;
}
Reply Reply::generated(uint64_t size) {
  Reply r;
  r.headers.emplace_back("Content-Type", "application/octet-stream");
  r.body_size = size;
  // Any offset works, because the bytes depend on it alone. Moving on by 6526 adds multiples of 26
  // to both terms of pattern_byte, hence the period.
  r.generator = [](uint64_t offset, char* out, size_t n) {
    // pattern_byte repeats every 26 * 251 bytes: copy from one precomputed
    // stretch so that large bodies cost memcpy, not per-byte arithmetic.
    constexpr size_t kPeriod = 26 * 251;
    // The table is one period longer than a copy, so a copy of kSpan bytes from the highest start,
    // 6525, ends at 72061 of 72062. A piece at offset 65536 starts at table[276].
    constexpr size_t kSpan = 64 * 1024;
    static const std::string table = [] {
      std::string t(kPeriod + kSpan, '\0');
      for (size_t i = 0; i < t.size(); ++i) t[i] = pattern_byte(i);
      return t;
    }();
    while (n > 0) {
      size_t take = std::min(n, kSpan);
      std::memcpy(out, table.data() + offset % kPeriod, take);
      out += take;
      offset += take;
      n -= take;
    }
  };
  return r;
}
Reply Reply::never_answer() {
  Reply r;
  r.hang = true;
  return r;
}
Reply Reply::close_at_once() {
  Reply r;
  r.drop = true;
  return r;
}
Reply&& Reply::with_header(std::string name, std::string value) && {
  headers.emplace_back(std::move(name), std::move(value));
  return std::move(*this);
}
Reply&& Reply::with_reason(std::string phrase) && {
  reason = std::move(phrase);
  return std::move(*this);
}
Reply&& Reply::slowly(size_t piece, std::chrono::milliseconds delay) && {
  piece_size = piece;
  piece_delay = delay;
  return std::move(*this);
}
Reply&& Reply::delayed(std::chrono::milliseconds delay) && {
  head_delay = delay;
  return std::move(*this);
}
// The head still announces the full length: unless chunked, cutting 1000 bytes after 100 sends
// "Content-Length: 1000" and 100 bytes, which the client sees as a truncated body.
Reply&& Reply::cut_after(uint64_t body_bytes) && {
  cut_at = body_bytes;
  return std::move(*this);
}
Reply&& Reply::with_preface(std::string raw) && {
  preface = std::move(raw);
  return std::move(*this);
}
Reply&& Reply::chunked() && {
  use_chunked = true;
  return std::move(*this);
}

LoopbackServer::Handler routes(std::map<std::string, Reply> by_target, Reply fallback) {
  return [by_target = std::move(by_target),
          fallback = std::move(fallback)](const RecordedRequest& req) {
    auto it = by_target.find(req.target);
    return it == by_target.end() ? fallback : it->second;
  };
}

// ---- Server ----

struct LoopbackServer::Tls {
  SSL_CTX* ctx = nullptr;
  ~Tls() {
    if (ctx) SSL_CTX_free(ctx);
  }
};

LoopbackServer::LoopbackServer(Reply reply)
    : LoopbackServer(nullptr,
                     [reply = std::move(reply)](const RecordedRequest&) { return reply; }) {}
LoopbackServer::LoopbackServer(Handler handler) : LoopbackServer(nullptr, std::move(handler)) {}
LoopbackServer::LoopbackServer(const TestCa& ca, Reply reply)
    : LoopbackServer(&ca, [reply = std::move(reply)](const RecordedRequest&) { return reply; }) {}
LoopbackServer::LoopbackServer(const TestCa& ca, Handler handler)
    : LoopbackServer(&ca, std::move(handler)) {}

LoopbackServer::LoopbackServer(const TestCa* ca, Handler handler) : handler_(std::move(handler)) {
  ignore_sigpipe_once();
  if (ca) {
    tls_ = std::make_unique<Tls>();
    tls_->ctx = SSL_CTX_new(TLS_server_method());
    if (!tls_->ctx || SSL_CTX_use_certificate_chain_file(tls_->ctx, ca->cert_file().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls_->ctx, ca->key_file().c_str(), SSL_FILETYPE_PEM) != 1) {
      throw std::runtime_error("LoopbackServer: cannot load the server certificate");
    }
  }
  listen_fd_ = bind_loopback(port_);
  // Once listen succeeds the kernel queues clients, so a test may connect as soon as the
  // constructor returns, even before accept_loop first runs.
  if (::listen(listen_fd_, 128) != 0) {
    ::close(listen_fd_);
    throw_errno("listen");
  }
  acceptor_ = std::thread([this] { accept_loop(); });
}

LoopbackServer::~LoopbackServer() {
  stop();
}

std::string LoopbackServer::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}
std::string LoopbackServer::origin() const {
  return std::string(tls_ ? "https://" : "http://") + address();
}
std::string LoopbackServer::url(std::string_view path) const {
  return origin() + std::string(path);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}
size_t LoopbackServer::request_count() const {
  std::lock_guard lock(mutex_);
  return requests_.size();
}
size_t LoopbackServer::request_count(std::string_view target) const {
  std::lock_guard lock(mutex_);
  size_t n = 0;
  for (const auto& r : requests_) n += r.target == target;
  return n;
}
size_t LoopbackServer::connection_count() const {
  std::lock_guard lock(mutex_);
  return connections_;
}
bool LoopbackServer::wait_for_requests(size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= n; });
}

// Waiting on changed_ rather than sleeping lets stop() cut a delay short. New requests signal it
// too, but the predicate then sends the wait back to sleep. A zero delay only reports whether the
// server is stopping.
bool LoopbackServer::pause(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  if (d.count() > 0) changed_.wait_for(lock, d, [&] { return stopping_.load(); });
  return !stopping_;
}

void LoopbackServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    // stop() sets stopping_ before it takes the lock. If this thread gets the lock first, the
    // descriptor is listed and stop() shuts it down; if later, the flag is seen here. Either way
    // no connection slips past shutdown.
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++connections_;
    open_fds_.push_back(fd);
    // The descriptor is listed before its worker starts, because the worker's finish removes it
    // from the list. Threads stay in workers_ after they end, until stop() joins them.
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void LoopbackServer::serve(int fd) {
  Connection c;
  c.fd = fd;
  bool orderly = true;  // false: close without TLS close_notify (a cut connection)
  // SSL_shutdown needs the descriptor, so it precedes the close. Unlisting and closing under one
  // lock keep stop() from calling shutdown on a number that the kernel has since given to
  // something else.
  auto finish = [&] {
    if (c.ssl && orderly) SSL_shutdown(c.ssl);
    std::lock_guard lock(mutex_);
    open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
    ::close(fd);
  };

  if (tls_) {
    c.ssl = SSL_new(tls_->ctx);
    SSL_set_fd(c.ssl, fd);
    if (SSL_accept(c.ssl) != 1) {
      ERR_clear_error();
      orderly = false;
      finish();
      return;
    }
  }
  std::optional<RecordedRequest> request = read_request(c);
  if (!request) {
    orderly = false;
    finish();
    return;
  }
  {
    // Recorded before the handler runs, so wait_for_requests can return while the answer is still
    // being held back.
    std::lock_guard lock(mutex_);
    requests_.push_back(*request);
  }
  changed_.notify_all();

  // Called without the lock, so a handler may block, or query this server, without stalling other
  // connections.
  Reply reply = handler_(*request);
  if (reply.drop) {
    orderly = false;
    finish();
    return;
  }
  if (reply.hang) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopping_.load(); });
    // finish locks mutex_ itself, and the mutex is not recursive, so holding it here would
    // deadlock.
    lock.unlock();
    orderly = false;
    finish();
    return;
  }
  if (!pause(reply.head_delay)) {
    orderly = false;
    finish();
    return;
  }

  const uint64_t total = reply.generator ? reply.body_size : reply.body.size();
  std::string head = reply.preface + "HTTP/1.1 " + std::to_string(reply.status) + " " +
                     (reply.reason.empty() ? common_reason(reply.status) : reply.reason) + "\r\n";
  for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
  if (reply.use_chunked) {
    if (!names_header(reply.headers, "Transfer-Encoding")) head += "Transfer-Encoding: chunked\r\n";
  } else if (!names_header(reply.headers, "Content-Length")) {
    head += "Content-Length: " + std::to_string(total) + "\r\n";
  }
  if (!names_header(reply.headers, "Connection")) head += "Connection: close\r\n";
  head += "\r\n";
  if (!c.write_all(head)) {
    orderly = false;
    finish();
    return;
  }

  const uint64_t limit = reply.cut_at ? std::min(*reply.cut_at, total) : total;
  // A piece size of 0 would leave sent unchanged and loop forever, so it counts as 1.
  const size_t piece = std::max<size_t>(1, reply.piece_size);
  std::string buffer;
  uint64_t sent = 0;
  bool ok = true;
  // With the default piece of 65536, a body of 150000 bytes goes out as 65536, 65536 and 18928.
  while (ok && sent < limit) {
    // Called even with no delay, so that stop() can end a long body between pieces.
    if (!pause(reply.piece_delay)) {
      ok = false;
      break;
    }
    size_t n = static_cast<size_t>(std::min<uint64_t>(piece, limit - sent));
    // Also drops the chunk framing that the previous round left in the buffer.
    buffer.resize(n);
    if (reply.generator) {
      reply.generator(sent, buffer.data(), n);
    } else {
      std::memcpy(buffer.data(), reply.body.data() + sent, n);
    }
    if (reply.use_chunked) {
      char size_line[32];
      std::snprintf(size_line, sizeof size_line, "%zx\r\n", n);
      buffer.insert(0, size_line);
      buffer += "\r\n";
    }
    ok = c.write_all(buffer);
    sent += n;
  }
  // The closing zero chunk is left out of a cut reply, so the client can tell that the body is
  // incomplete.
  if (ok && !reply.cut_at && reply.use_chunked) ok = c.write_all("0\r\n\r\n");
  orderly = ok && !reply.cut_at;
  finish();
}

void LoopbackServer::stop() {
  stopping_ = true;
  {
    std::lock_guard lock(mutex_);
    // shutdown wakes workers blocked on the socket but leaves the descriptor open; closing stays
    // with each worker's finish.
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
    changed_.notify_all();  // under the lock: no waiter misses it
  }
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (acceptor_.joinable()) acceptor_.join();
  // Closed only after the join, so accept_loop cannot call accept4 on a closed or reused
  // descriptor.
  if (listen_fd_ >= 0) {
    ::close(listen_fd_);
    listen_fd_ = -1;
  }
  // No worker can be added now that the acceptor has ended. The join happens outside the lock
  // because workers need it in finish.
  std::vector<std::thread> workers;
  {
    std::lock_guard lock(mutex_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

// ---- RefusingPort ----

RefusingPort::RefusingPort() {
  // Keeping the descriptor open reserves the port, so the kernel does not hand it to another
  // server while a test expects refusal.
  fd_ = bind_loopback(port_);
}
RefusingPort::~RefusingPort() {
  if (fd_ >= 0) ::close(fd_);
}
std::string RefusingPort::address() const {
  return "127.0.0.1:" + std::to_string(port_);
}
std::string RefusingPort::origin() const {
  return "http://" + address();
}

}  // namespace okd::testing
