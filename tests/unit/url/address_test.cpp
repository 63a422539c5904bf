// Server address rules: every path of normalize_server_address and the origin
// it leads to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "main/connection/address.h"

namespace {

using okd::app::normalize_server_address;
using okd::app::origin_of;

// The four refusals a user can get. The table compares the full text, so a reworded message has to
// be changed here too.
constexpr const char* kEmpty = "Sunucu adresi girin.";
constexpr const char* kInvalid = "Geçersiz adres.";
constexpr const char* kScheme = "Yalnızca http veya https desteklenir.";
constexpr const char* kAddressOnly = "Yalnızca adres ve port girin (ör. 100.101.102.103:8000).";

// Either origin or failure is filled. An empty failure marks an address that must be accepted.
struct Case {
  std::string input;
  std::string origin;   // expected origin when the address is accepted
  std::string failure;  // expected message otherwise
};

// Text without "://" is read as an http address, so localhost:8000 is a host with a port and not a
// scheme named localhost. One slash after the port and a fragment are accepted and left out of the
// origin, but a second slash or a question mark is refused, even with nothing after it. A port
// that is the default of its own scheme disappears: 80 goes with http and stays with https, 443
// the other way round. The port is read as a number, so 080 is 80 and is dropped too. Hosts come
// out in one form, as 0x7f.1 becomes 127.0.0.1.
const std::vector<Case> kCases = {
    // Trimming: every Unicode White_Space code point at both ends, nothing inside.
    {"", "", kEmpty},
    {" \t\n\v\f\r", "", kEmpty},
    {"\u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\u0085", "", kEmpty},
    {"  127.0.0.1:8000  ", "http://127.0.0.1:8000", ""},
    {"\u3000100.101.102.103:8000\u00a0", "http://100.101.102.103:8000", ""},
    {"127.0.0.1 :8000", "", kInvalid},
    // Zero-width space is not White_Space: it is not trimmed and reaches the parser.
    {"\u200b", "", kInvalid},

    // The "://" rule.
    {"100.101.102.103:8000", "http://100.101.102.103:8000", ""},
    {"localhost:8000", "http://localhost:8000", ""},
    {"://", "", kInvalid},
    {"host://x", "", kScheme},

    // Paths, queries, fragments.
    {"100.101.102.103:8000/", "http://100.101.102.103:8000", ""},
    {"100.101.102.103:8000/ui", "", kAddressOnly},
    {"100.101.102.103:8000//", "", kAddressOnly},
    {"100.101.102.103:8000?a=1", "", kAddressOnly},
    {"100.101.102.103:8000?", "", kAddressOnly},
    {"100.101.102.103:8000/?", "", kAddressOnly},
    {"100.101.102.103:8000#ui", "http://100.101.102.103:8000", ""},
    {"100.101.102.103:8000/#", "http://100.101.102.103:8000", ""},

    // Case, IDNA, address forms.
    {"HTTP://Example.COM", "http://example.com", ""},
    {"HTTPS://SERVER.LAN:8443/", "https://server.lan:8443", ""},
    {"bücher.example:8000", "http://xn--bcher-kva.example:8000", ""},
    {"0x7f.1:8000", "http://127.0.0.1:8000", ""},
    {"[::1]:8000", "http://[::1]:8000", ""},
    {"https://[0:0:0:0:0:FFFF:6465:6667]", "https://[::ffff:6465:6667]", ""},
    {"[::1", "", kInvalid},
    {"a b.example", "", kInvalid},
    {"exa%mple.com", "", kInvalid},
    {"\xff", "", kInvalid},

    // Schemes: the scheme is tested before the host and the credentials.
    {"ftp://100.101.102.103", "", kScheme},
    {"ftp://user:pw@host", "", kScheme},
    {"ws://host:8000", "", kScheme},
    {"file:///C:/x", "", kScheme},
    {"httpx://host", "", kScheme},

    // Hosts and credentials.
    {"http://", "", kInvalid},
    {"https:///", "", kInvalid},
    {"user@100.101.102.103:8000", "", kInvalid},
    {"user:secret@100.101.102.103:8000", "", kInvalid},
    {":secret@100.101.102.103:8000", "", kInvalid},
    // An empty user name and an empty password are no credentials at all.
    {":@100.101.102.103:8000", "http://100.101.102.103:8000", ""},

    // Ports.
    {"100.101.102.103:70000", "", kInvalid},
    {"100.101.102.103:65536", "", kInvalid},
    {"100.101.102.103:65535", "http://100.101.102.103:65535", ""},
    {"100.101.102.103:0", "http://100.101.102.103:0", ""},
    {"100.101.102.103:", "http://100.101.102.103", ""},
    {"100.101.102.103:8o00", "", kInvalid},
    {"http://100.101.102.103:80", "http://100.101.102.103", ""},
    {"https://100.101.102.103:443/", "https://100.101.102.103", ""},
    {"http://100.101.102.103:443", "http://100.101.102.103:443", ""},
    {"https://100.101.102.103:80", "https://100.101.102.103:80", ""},
    {"100.101.102.103:080", "http://100.101.102.103", ""},
};

TEST(NormalizeServerAddress, Table) {
  for (const auto& c : kCases) {
    SCOPED_TRACE("input: \"" + c.input + "\"");
    auto result = normalize_server_address(c.input);
    if (c.failure.empty()) {
      // The streamed text is evaluated only when the assertion fails, which is when the result
      // does hold a failure. The same goes for the std::get in the other branch, which would throw
      // on a refused address.
      ASSERT_TRUE(okd::is_ok(result)) << "failed with " << okd::failure_text(result);
      EXPECT_EQ(origin_of(std::get<okd::url::Url>(result)), c.origin);
    } else {
      ASSERT_FALSE(okd::is_ok(result))
          << "accepted as " << origin_of(std::get<okd::url::Url>(result));
      EXPECT_EQ(okd::failure_text(result), c.failure);
    }
  }
}

// Looks at the parts of the parsed address, where the table sees just the origin. Trimming, lower
// case, a port that is not the default and a fragment come together in one input.
TEST(NormalizeServerAddress, AcceptedAddressHasNoPathQueryOrCredentials) {
  auto result = normalize_server_address(" https://Host.Example:8443/#part ");
  ASSERT_TRUE(okd::is_ok(result));
  const auto& url = std::get<okd::url::Url>(result);
  EXPECT_EQ(url.scheme, "https");
  EXPECT_EQ(url.host.kind, okd::url::HostKind::Domain);
  EXPECT_EQ(url.host.serialized, "host.example");
  EXPECT_EQ(url.port, std::optional<uint16_t>(8443));
  // The path is a single slash, which is what the accepted addresses may have at most.
  EXPECT_EQ(url.pathname(), "/");
  EXPECT_FALSE(url.query.has_value());
  // The fragment is not removed from the address itself. It is origin_of that leaves it out, so
  // code that needs the bare server address has to take the origin.
  EXPECT_EQ(url.fragment, std::optional<std::string>("part"));
  EXPECT_EQ(origin_of(url), "https://host.example:8443");
}

}  // namespace
