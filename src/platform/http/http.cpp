// The HTTP client on libcurl's easy interface: one easy handle per request,
// so nothing (connections, TLS sessions, cookies) carries over between calls.
#include "platform/http/http.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <mutex>

namespace okd::http {
namespace {

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string_view trim(std::string_view s) {
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Status line "HTTP/1.1 200 OK": the three digits after the first blank.
long parse_status_line(std::string_view line) {
  auto space = line.find(' ');
  if (space == std::string_view::npos || line.size() < space + 4) return 0;
  long code = 0;
  for (size_t i = space + 1; i < space + 4; ++i) {
    char c = line[i];
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
  }
  return code;
}

struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

std::variant<std::vector<X509Ptr>, std::string> read_pem_certificates(
    const std::filesystem::path& file) {
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return "cannot open the CA file " + file.string();
  std::vector<X509Ptr> certs;
  while (X509* x = PEM_read_X509(f, nullptr, nullptr, nullptr)) certs.emplace_back(x);
  std::fclose(f);
  ERR_clear_error();  // the read that ends the loop leaves a "no start line" error
  if (certs.empty()) return "no certificate in the CA file " + file.string();
  return certs;
}

// Per-request state shared with curl's callbacks.
struct Transfer {
  const std::function<BodyAction(const Response&)>* on_status = nullptr;
  const std::function<BodyAction(std::string_view)>* on_chunk = nullptr;
  Response response;
  bool in_block = false;     // a status line has been seen, its block is open
  bool status_done = false;  // the final header block has been handed on
  bool stopped = false;
  // What a callback threw: it must not unwind through curl, so the transfer
  // is aborted and get() throws it once curl has returned.
  std::exception_ptr thrown;

  // Runs a caller's callback; false when it stops the transfer or throws.
  template <class Fn>
  bool call(Fn&& fn) noexcept {
    try {
      if (fn() == BodyAction::Continue) return true;
      stopped = true;
    } catch (...) {
      thrown = std::current_exception();
    }
    return false;
  }

  // Hands the final status and headers on; false when the transfer ends here.
  bool deliver_status() {
    status_done = true;
    return !*on_status || call([&] { return (*on_status)(response); });
  }
};

size_t on_header_line(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->status_done) return n;  // trailers of a chunked body
  std::string_view line(data, n);
  if (line.rfind("HTTP/", 0) == 0) {
    t->response.status = parse_status_line(line);
    t->response.headers.clear();
    t->in_block = true;
    return n;
  }
  if (!t->in_block) return n;
  std::string_view content = trim(line);
  if (content.empty()) {
    // End of a header block. Interim answers (1xx except 101) precede the real one.
    long s = t->response.status;
    if (s >= 100 && s < 200 && s != 101) {
      t->in_block = false;
      return n;
    }
    return t->deliver_status() ? n : 0;
  }
  if ((line.front() == ' ' || line.front() == '\t') && !t->response.headers.empty()) {
    auto& value = t->response.headers.back().second;  // obsolete line folding
    value += ' ';
    value += content;
    return n;
  }
  auto colon = content.find(':');
  if (colon == std::string_view::npos) return n;
  t->response.headers.emplace_back(std::string(trim(content.substr(0, colon))),
                                   std::string(trim(content.substr(colon + 1))));
  return n;
}

size_t on_body_data(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (!t->status_done && !t->deliver_status()) return 0;
  if (n == 0 || !*t->on_chunk) return n;
  // 0 makes curl abort the transfer.
  return t->call([&] { return (*t->on_chunk)(std::string_view(data, n)); }) ? n : 0;
}

CURLcode add_extra_cas(CURL*, void* ssl_ctx, void* user) {
  auto* certs = static_cast<const std::vector<X509Ptr>*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  for (const auto& cert : *certs) {
    // A certificate already in the store is not an error.
    X509_STORE_add_cert(store, cert.get());
  }
  ERR_clear_error();
  return CURLE_OK;
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

class CurlClient final : public Client {
 public:
  CurlClient(ClientOptions options, std::vector<X509Ptr> extra_cas)
      : options_(std::move(options)), extra_cas_(std::move(extra_cas)) {}

  Outcome get(const std::string& url, const Headers& request_headers,
              const std::function<BodyAction(const Response&)>& on_status,
              const std::function<BodyAction(std::string_view chunk)>& on_chunk) override {
    Outcome outcome;
    std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
    if (!easy) {
      outcome.error = curl_easy_strerror(CURLE_FAILED_INIT);
      return outcome;
    }
    CURL* h = easy.get();

    std::unique_ptr<curl_slist, SlistDeleter> header_list;
    for (const auto& [name, value] : request_headers) {
      // "Name;" is curl's way to send a header with an empty value.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      curl_slist* next = curl_slist_append(header_list.get(), line.c_str());
      if (!next) {
        outcome.error = curl_easy_strerror(CURLE_OUT_OF_MEMORY);
        return outcome;
      }
      header_list.release();
      header_list.reset(next);
    }

    Transfer transfer;
    transfer.on_status = &on_status;
    transfer.on_chunk = &on_chunk;
    char error_buffer[CURL_ERROR_SIZE] = {0};
    const long timeout_ms = std::max<long>(1, static_cast<long>(options_.total_timeout.count()));

    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, timeout_ms);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for DNS time-outs
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    if (header_list) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_list.get());
    curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header_line);
    curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body_data);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    if (!extra_cas_.empty()) {
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, add_extra_cas);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &extra_cas_);
    }

    CURLcode code = curl_easy_perform(h);
    if (transfer.thrown) std::rethrow_exception(transfer.thrown);
    outcome.got_status = transfer.status_done;
    outcome.status = transfer.status_done ? transfer.response.status : 0;
    outcome.stopped = transfer.stopped;
    if (code != CURLE_OK && !transfer.stopped) {
      std::string text(error_buffer);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      outcome.error = text.empty() ? std::string(curl_easy_strerror(code)) : text;
    }
    return outcome;
  }

 private:
  ClientOptions options_;
  std::vector<X509Ptr> extra_cas_;
};

}  // namespace

std::variant<std::unique_ptr<Client>, std::string> Client::create(ClientOptions options) {
  global_init_once();
  std::vector<X509Ptr> extra;
  if (options.extra_ca_file) {
    auto read = read_pem_certificates(*options.extra_ca_file);
    if (auto* text = std::get_if<std::string>(&read)) return *text;
    extra = std::move(std::get<std::vector<X509Ptr>>(read));
  }
  return std::unique_ptr<Client>(new CurlClient(std::move(options), std::move(extra)));
}

Client::Buffered Client::get_buffered(const std::string& url, const Headers& request_headers) {
  Buffered result;
  result.outcome = get(
      url, request_headers, [](const Response&) { return BodyAction::Continue; },
      [&result](std::string_view chunk) {
        result.body.append(chunk);
        return BodyAction::Continue;
      });
  return result;
}

}  // namespace okd::http
