// Parses arbitrary bytes, alone and against a few bases, and checks that the
// serialisation reads back as itself.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/url/url.h"

namespace {

void fail(const char* what, const std::string& a, const std::string& b) {
  std::fprintf(stderr, "%s\n  first:  %s\n  second: %s\n", what, a.c_str(), b.c_str());
  std::abort();
}

void check(const okd::url::Url& url) {
  const std::string href = url.href();
  auto again = okd::url::parse(href);
  if (!again) fail("href does not parse again", href, "");
  if (again->href() != href) fail("href changes when parsed again", href, again->href());
  if (again->origin() != url.origin())
    fail("origin changes when parsed again", url.origin(), again->origin());
  if (url.port && okd::url::default_port(url.scheme) == url.port)
    fail("default port kept", href, "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  static const okd::url::Url bases[] = {
      *okd::url::parse("http://user:pass@example.com:8080/a/b/c?q#f"),
      *okd::url::parse("file:///C:/dir/file"),
      *okd::url::parse("foo://host/dir/"),
      *okd::url::parse("sc:opaque"),
  };
  if (auto url = okd::url::parse(input)) check(*url);
  for (const auto& base : bases)
    if (auto url = okd::url::parse(input, &base)) check(*url);
  return 0;
}
