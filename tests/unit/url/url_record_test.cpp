// What the URL record holds beyond the serialisations the WPT data checks:
// host kinds, the port rule, and the White_Space trim.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/unicode/unicode.h"
#include "platform/url/url.h"

namespace {

using okd::url::HostKind;

TEST(UrlRecord, HostKinds) {
  struct Case {
    std::string input;
    HostKind kind;
    std::string serialized;
  };
  // In 0300.0250.1 the leading zeros mean octal, giving 192 and 168, and the last part fills the
  // remaining 16 bits as 0.1. In [1:0:0:2:0:0:0:3] the run of three zeros is compressed, not the
  // earlier run of two.
  const std::vector<Case> cases = {
      {"http://Example.COM/", HostKind::Domain, "example.com"},
      {"http://0300.0250.1/", HostKind::Ipv4, "192.168.0.1"},
      {"http://4294967295/", HostKind::Ipv4, "255.255.255.255"},
      {"http://[1:0:0:2:0:0:0:3]/", HostKind::Ipv6, "[1:0:0:2::3]"},
      {"http://[::127.0.0.1]/", HostKind::Ipv6, "[::7f00:1]"},
      {"foo://Host%41/", HostKind::Opaque, "Host%41"},
      {"file:///etc", HostKind::Empty, ""},
      {"file://localhost/etc", HostKind::Empty, ""},
      {"foo:///x", HostKind::Empty, ""},
      {"mailto:someone", HostKind::None, ""},
      {"foo:/x", HostKind::None, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = okd::url::parse(c.input);
    // Stops the whole test on a parse failure, since the next lines dereference the optional; the
    // trace names the input.
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host.kind, c.kind);
    EXPECT_EQ(url->host.serialized, c.serialized);
  }
}

TEST(UrlRecord, PortIsNothingWhenAbsentOrDefault) {
  struct Case {
    std::string input;
    std::optional<uint16_t> port;
  };
  // A port is dropped only when it equals the default of its own scheme, so 443 stays on http and
  // 80 stays on foo, which has no default. Leading zeros don't count: 00000080 is 80.
  const std::vector<Case> cases = {
      {"http://h/", std::nullopt},
      {"http://h:80/", std::nullopt},
      {"http://h:/", std::nullopt},
      {"https://h:443/", std::nullopt},
      {"ws://h:80/", std::nullopt},
      {"wss://h:443/", std::nullopt},
      {"ftp://h:21/", std::nullopt},
      {"http://h:443/", 443},
      {"http://h:0/", 0},
      {"foo://h:80/", 80},
      {"http://h:00000080/", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = okd::url::parse(c.input);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->port, c.port);
  }
  // One past the 16-bit maximum of 65535; the longer number below would overflow a 64-bit
  // accumulator too.
  EXPECT_FALSE(okd::url::parse("http://h:65536/"));
  EXPECT_FALSE(okd::url::parse("http://h:99999999999999999999/"));
}

TEST(UrlRecord, RelativeResolutionAgainstBase) {
  auto base = okd::url::parse("http://a/b/c/d;p?q");
  ASSERT_TRUE(base);
  struct Case {
    std::string input, href;
  };
  // The last segment, d;p, is replaced by a relative path, and surplus ".." segments stop at the
  // root. A lone query keeps the path, and a lone fragment or empty input keeps the query as well.
  const std::vector<Case> cases = {
      {"g", "http://a/b/c/g"},      {"../g", "http://a/b/g"},       {"../../../../g", "http://a/g"},
      {"?y", "http://a/b/c/d;p?y"}, {"#s", "http://a/b/c/d;p?q#s"}, {"//g", "http://g/"},
      {"/./g", "http://a/g"},       {"", "http://a/b/c/d;p?q"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto url = okd::url::parse(c.input, &*base);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->href(), c.href);
  }
  EXPECT_FALSE(okd::url::parse("g"));  // no base
}

TEST(UnicodeTrim, WhiteSpaceOnlyAtTheEnds) {
  using okd::unicode::trim_white_space;
  EXPECT_EQ(trim_white_space("\u2003 a\u00a0b \u2029"), "a\u00a0b");
  EXPECT_EQ(trim_white_space("\u200ba\u200b"), "\u200ba\u200b");  // not White_Space
  EXPECT_EQ(trim_white_space("\u0085\u180ex"), "\u180ex");        // U+180E lost the property
  // Ill-formed bytes stop the trim; they are never removed.
  EXPECT_EQ(trim_white_space(" \xc2 x \xc2 "), "\xc2 x \xc2");
  // These two bytes begin the three-byte encoding of U+2003 but lack its last byte, so they don't
  // count as a space.
  EXPECT_EQ(trim_white_space(" \xe2\x80 "), "\xe2\x80");
}

TEST(UnicodeDomainToAscii, LenientAndStrict) {
  using okd::unicode::domain_to_ascii;
  EXPECT_EQ(domain_to_ascii("B\u00dcCHER.example"), "xn--bcher-kva.example");
  EXPECT_EQ(domain_to_ascii("-x-.example"), "-x-.example");    // hyphens are not checked
  EXPECT_EQ(domain_to_ascii("a..b"), "a..b");                  // nor lengths
  EXPECT_EQ(domain_to_ascii("fa\u00df.de"), "xn--fa-hia.de");  // non-transitional
  EXPECT_FALSE(domain_to_ascii("\u05d0a"));                    // bidi rule
  EXPECT_FALSE(domain_to_ascii("a\u200db"));                   // joiner rule
  EXPECT_FALSE(domain_to_ascii("\xff"));
  EXPECT_FALSE(domain_to_ascii("\u00ad"));  // maps to nothing: empty result
  // The second argument turns on the strict checks: the underscore is refused, and so is the empty
  // label that the lenient call above accepts.
  EXPECT_FALSE(domain_to_ascii("a_b", true));
  EXPECT_FALSE(domain_to_ascii("a..b", true));
}

}  // namespace
