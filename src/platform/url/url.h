// WHATWG URL Standard parser and serialisers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace okd::url {

enum class HostKind { None, Domain, Ipv4, Ipv6, Opaque, Empty };

struct Host {
  HostKind kind = HostKind::None;
  std::string serialized;  // as written in href: "[::1]", "127.0.0.1", "example.com"
};

// A parsed URL record. Components hold their serialised (already percent-encoded) form.
struct Url {
  std::string scheme;  // lower case, without ":"
  std::string username;
  std::string password;
  Host host;                     // kind None: the URL has no host (null host)
  std::optional<uint16_t> port;  // none when absent or equal to the scheme's default
  bool opaque_path = false;
  std::vector<std::string> path;  // segments; with opaque_path exactly one element
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool has_host() const { return host.kind != HostKind::None; }
  bool has_password() const { return !password.empty(); }
  bool is_special() const;
  std::string pathname() const;  // the serialised path
  std::string href() const;
  // The ASCII serialisation of the URL's origin; an opaque origin is "null".
  std::string origin() const;
};

// The basic URL parser without state override. Returns nothing on failure.
std::optional<Url> parse(std::string_view input, const Url* base = nullptr);

std::optional<uint16_t> default_port(std::string_view scheme);

}  // namespace okd::url
