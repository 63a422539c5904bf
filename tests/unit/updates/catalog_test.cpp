#include "updates/catalog.h"

#include <gtest/gtest.h>

#include "catalog_fixture.h"
#include "platform/crypto/crypto.h"
#include "platform/json/json.h"
#include "updates/json_values.h"

namespace okd::updates {
namespace {

using namespace testing;
using Json = nlohmann::json;

UpdaterClock at(uint64_t now) {
  return [now] { return now; };
}

Result<CatalogPayload> verify(const std::string& bytes, uint64_t now = kNow) {
  return verify_catalog(bytes, test_public_key(), at(now));
}

std::string verify_text(const std::string& bytes, uint64_t now = kNow) {
  auto r = verify(bytes, now);
  return is_ok(r) ? std::string("(ok)") : failure_text(r);
}

const std::string kPayload = payload_with(Json::array()).dump();

std::string envelope_json(const Json& doc) {
  return doc.dump();
}

Json good_envelope(const std::string& payload = kPayload) {
  return Json{{"schema", 1}, {"payload", b64(payload)}, {"signature", signature_of(payload)}};
}

TEST(VerifyCatalog, AnswersThePayloadAsParsed) {
  const std::string payload =
      R"({"schema":1,"expires_unix":1767229200,"releases":[{"build":3016}],"extra":"kept"})";
  const auto r = verify(signed_catalog(payload));
  ASSERT_TRUE(is_ok(r)) << failure_text(r);
  EXPECT_EQ(std::get<CatalogPayload>(r), Json::parse(payload));
}

TEST(VerifyCatalog, SignerToolFormatIsAccepted) {
  EXPECT_EQ(verify_text(signed_catalog(kPayload)), "(ok)");
}

struct FailureCase {
  const char* name;
  std::string bytes;
  std::string text;
};

std::string with(Json doc, const char* key, Json value) {
  if (value.is_discarded())
    doc.erase(key);
  else
    doc[key] = std::move(value);
  return doc.dump();
}
const Json kGone = Json(Json::value_t::discarded);

// A signature whose scalar half S is replaced by S + L, the group order: the
// same point equation holds, so only the canonical-S rule refuses it.
std::string with_non_canonical_s(const std::string& sig_b64) {
  std::string sig = *crypto::base64_decode(sig_b64);
  static const uint8_t L[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                                0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                                0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
  unsigned carry = 0;
  for (int i = 0; i < 32; ++i) {
    const unsigned sum = static_cast<uint8_t>(sig[32 + i]) + L[i] + carry;
    sig[32 + i] = static_cast<char>(sum & 0xff);
    carry = sum >> 8;
  }
  return b64(sig);
}

TEST(VerifyCatalog, EachStepFailsWithItsText) {
  const Json good = good_envelope();
  const std::string sig = signature_of(kPayload);
  const std::string raw_sig = *crypto::base64_decode(sig);
  auto signed_payload = [](const std::string& p) { return envelope_json(good_envelope(p)); };

  const std::vector<FailureCase> cases = {
      // 1. size
      {"262,145 bytes", std::string(CATALOG_MAX_BYTES + 1, ' '), "Katalog boyut sınırı"},
      // 2. envelope JSON
      {"empty", "", "Katalog JSON geçersiz"},
      {"not JSON", "schema=1", "Katalog JSON geçersiz"},
      {"text after the envelope", good.dump() + "x", "Katalog JSON geçersiz"},
      {"two envelopes", good.dump() + good.dump(), "Katalog JSON geçersiz"},
      // 3. envelope schema
      {"schema missing", with(good, "schema", kGone), "Katalog sürümü uyumsuz"},
      {"schema 1.0",
       R"({"schema":1.0,"payload":")" + b64(kPayload) + R"(","signature":")" + sig + R"("})",
       "Katalog sürümü uyumsuz"},
      {"schema as text", with(good, "schema", "1"), "Katalog sürümü uyumsuz"},
      {"schema 2", with(good, "schema", 2), "Katalog sürümü uyumsuz"},
      {"schema -1", with(good, "schema", -1), "Katalog sürümü uyumsuz"},
      {"envelope is an array", Json::array({good}).dump(), "Katalog sürümü uyumsuz"},
      {"envelope is null", "null", "Katalog sürümü uyumsuz"},
      // 4. payload base64
      {"payload broken into lines", with(good, "payload", b64(kPayload).insert(20, "\n")),
       "Katalog bozuk"},
      {"payload with a space", with(good, "payload", " " + b64(kPayload)), "Katalog bozuk"},
      {"payload url-safe alphabet", with(good, "payload", "_-__"), "Katalog bozuk"},
      {"payload unused bits set", with(good, "payload", "YR=="), "Katalog bozuk"},
      {"payload extra padding", with(good, "payload", "YQ==="), "Katalog bozuk"},
      // 4 passes for a missing payload (no bytes); the signature check refuses it.
      {"payload missing", with(good, "payload", kGone), "Katalog imzası geçersiz"},
      {"payload not a string", with(good, "payload", 5), "Katalog imzası geçersiz"},
      // 5. signature base64
      {"signature not base64", with(good, "signature", "!!!!"), "İmza geçersiz"},
      {"signature without padding", with(good, "signature", sig.substr(0, sig.size() - 2)),
       "İmza geçersiz"},
      // 7. signature length
      {"signature missing", with(good, "signature", kGone), "İmza geçersiz"},
      {"signature of 63 bytes", with(good, "signature", b64(raw_sig.substr(0, 63))),
       "İmza geçersiz"},
      {"signature of 65 bytes", with(good, "signature", b64(raw_sig + std::string(1, '\0'))),
       "İmza geçersiz"},
      // 8. signature
      {"signature of other bytes", with(good, "signature", signature_of(kPayload + " ")),
       "Katalog imzası geçersiz"},
      {"one bit flipped",
       with(good, "signature",
            [&] {
              std::string s = raw_sig;
              s[5] ^= 1;
              return b64(s);
            }()),
       "Katalog imzası geçersiz"},
      {"non-canonical S", with(good, "signature", with_non_canonical_s(sig)),
       "Katalog imzası geçersiz"},
      {"payload re-spaced", with(good, "payload", b64(Json::parse(kPayload).dump(1))),
       "Katalog imzası geçersiz"},
      // 9. payload JSON
      {"payload not JSON", signed_payload("{\"schema\":1"), "Katalog geçersiz"},
      {"payload empty", signed_payload(""), "Katalog geçersiz"},
      {"payload with trailing text", signed_payload(kPayload + "]"), "Katalog geçersiz"},
      // 10. expiry present
      {"payload is an array", signed_payload("[1]"), "Katalog geçerlilik bilgisi eksik"},
      {"expiry missing", signed_payload(R"({"schema":1,"releases":[]})"),
       "Katalog geçerlilik bilgisi eksik"},
      {"expiry as text", signed_payload(R"({"schema":1,"expires_unix":"1767229200"})"),
       "Katalog geçerlilik bilgisi eksik"},
      {"expiry negative", signed_payload(R"({"schema":1,"expires_unix":-1})"),
       "Katalog geçerlilik bilgisi eksik"},
      {"expiry fraction", signed_payload(R"({"schema":1,"expires_unix":1767229200.0})"),
       "Katalog geçerlilik bilgisi eksik"},
      {"expiry exponent", signed_payload(R"({"schema":1,"expires_unix":2e9})"),
       "Katalog geçerlilik bilgisi eksik"},
      {"expiry beyond 64 bits",
       signed_payload(R"({"schema":1,"expires_unix":18446744073709551616})"),
       "Katalog geçerlilik bilgisi eksik"},
      // 11. schema and expiry
      {"payload schema 2", signed_payload(R"({"schema":2,"expires_unix":1767229200})"),
       "Katalog süresi dolmuş/sürümü uyumsuz"},
      {"payload schema missing", signed_payload(R"({"expires_unix":1767229200})"),
       "Katalog süresi dolmuş/sürümü uyumsuz"},
      {"payload schema 1.0", signed_payload(R"({"schema":1.0,"expires_unix":1767229200})"),
       "Katalog süresi dolmuş/sürümü uyumsuz"},
      {"expired long ago", signed_payload(payload_with(Json::array(), 1000).dump()),
       "Katalog süresi dolmuş/sürümü uyumsuz"},
      {"expires this second", signed_payload(payload_with(Json::array(), kNow).dump()),
       "Katalog süresi dolmuş/sürümü uyumsuz"},
      {"expires next second", signed_payload(payload_with(Json::array(), kNow + 1).dump()), "(ok)"},
      // Earlier steps win.
      {"bad schema and bad payload", with(Json::parse(with(good, "schema", 2)), "payload", "!"),
       "Katalog sürümü uyumsuz"},
      {"bad payload and bad signature",
       with(Json::parse(with(good, "payload", "!")), "signature", "!"), "Katalog bozuk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(verify_text(c.bytes), c.text);
  }
}

TEST(VerifyCatalog, PaddingMissingFromThePayloadIsRefused) {
  std::string text = b64(kPayload);
  ASSERT_EQ(text.back(), '=') << "pick a payload whose length is not a multiple of three";
  while (text.back() == '=') text.pop_back();
  EXPECT_EQ(verify_text(with(good_envelope(), "payload", text)), "Katalog bozuk");
}

TEST(VerifyCatalog, ExactlyTheLimitIsAccepted) {
  std::string bytes = signed_catalog(kPayload);
  bytes.append(CATALOG_MAX_BYTES - bytes.size(), ' ');  // white space after the value
  ASSERT_EQ(bytes.size(), CATALOG_MAX_BYTES);
  EXPECT_EQ(verify_text(bytes), "(ok)");
  bytes.push_back(' ');
  EXPECT_EQ(verify_text(bytes), "Katalog boyut sınırı");
}

// A payload nested deeper than the reader's limit is refused before it is
// parsed: copying or storing such a tree would overflow the stack.
TEST(VerifyCatalog, PayloadNestingLimit) {
  auto nested = [](std::size_t levels) {
    // The payload object is the first level, "x" holds the rest.
    const std::string inner = std::string(levels - 1, '[') + std::string(levels - 1, ']');
    return R"({"schema":1,"expires_unix":1767229200,"releases":[],"x":)" + inner + "}";
  };
  EXPECT_EQ(verify_text(signed_catalog(nested(json::MAX_NESTING))), "(ok)");
  EXPECT_EQ(verify_text(signed_catalog(nested(json::MAX_NESTING + 1))), "Katalog geçersiz");
  EXPECT_EQ(verify_text(signed_catalog(nested(90000))), "Katalog geçersiz");
  // Brackets inside texts are no nesting.
  const std::string in_text =
      R"({"schema":1,"expires_unix":1767229200,"releases":[],"x":"[[[[\"{{{{"})";
  EXPECT_TRUE(json::nesting_within("\"" + std::string(200, '[') + "\"", 1));
  EXPECT_FALSE(json::nesting_within("[[", 1));
  EXPECT_EQ(verify_text(signed_catalog(in_text)), "(ok)");
}

TEST(VerifyCatalog, KeyIsCheckedAfterTheTextsAndBeforeTheSignatureLength) {
  const std::string raw_sig = *crypto::base64_decode(signature_of(kPayload));
  const std::string short_sig = with(good_envelope(), "signature", b64(raw_sig.substr(0, 63)));
  const std::string identity = b64(std::string("\x01", 1) + std::string(31, '\0'));
  const std::string non_canonical_y = b64(std::string(31, '\xff') + "\x7f");
  const std::vector<std::pair<const char*, std::string>> keys = {
      {"empty", ""},
      {"not base64", "not a key"},
      {"31 bytes", b64(std::string(31, 'k'))},
      {"33 bytes", b64(*crypto::base64_decode(test_public_key()) + "k")},
      {"small-order point", identity},
      {"not a canonical point", non_canonical_y},
      {"key with line break",
       test_public_key().substr(0, 20) + "\n" + test_public_key().substr(20)},
  };
  for (const auto& [name, key] : keys) {
    SCOPED_TRACE(name);
    auto r = verify_catalog(short_sig, key, at(kNow));
    ASSERT_FALSE(is_ok(r));
    EXPECT_EQ(failure_text(r), "Anahtar geçersiz");
  }
  // Payload and signature texts are judged first.
  EXPECT_EQ(failure_text(verify_catalog(with(good_envelope(), "signature", "!"), "", at(kNow))),
            "İmza geçersiz");
}

TEST(VerifyCatalog, AnotherValidKeyRefusesTheSignature) {
  const auto other = catalog_sign::make_key_pair();
  ASSERT_TRUE(other);
  auto r = verify_catalog(signed_catalog(kPayload), other->public_key, at(kNow));
  ASSERT_FALSE(is_ok(r));
  EXPECT_EQ(failure_text(r), "Katalog imzası geçersiz");
}

TEST(VerifyCatalog, ProgramKeyIsBuiltInAndIsNotTheTestKey) {
  const auto key = crypto::base64_decode(CATALOG_PUBLIC_KEY);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->size(), 32u);
  EXPECT_TRUE(crypto::ed25519_valid_public_key(*key));
  EXPECT_NE(CATALOG_PUBLIC_KEY, test_public_key());
  // The program's form uses the built-in key and the real clock.
  const auto far_future = payload_with(Json::array(), 4102444800).dump();  // 2100
  auto r = verify_catalog(signed_catalog(far_future));
  ASSERT_FALSE(is_ok(r));
  EXPECT_EQ(failure_text(r), "Katalog imzası geçersiz");
}

TEST(DefaultCatalogUrl, IsAnHttpsAddressOnTheReleasePath) {
  EXPECT_EQ(DEFAULT_CATALOG_URL.rfind("https://", 0), 0u);
  const std::string path = "/downloads/orvaneketh/releases/stable.json";
  ASSERT_GT(DEFAULT_CATALOG_URL.size(), path.size());
  EXPECT_EQ(DEFAULT_CATALOG_URL.substr(DEFAULT_CATALOG_URL.size() - path.size()), path);
  EXPECT_TRUE(is_ok(check_release_url(DEFAULT_CATALOG_URL)));
}

TEST(CheckReleaseUrl, Table) {
  const char* kUnset = "HTTPS yayın kaynağı ayarlanmamış";
  const char* kRefused = "Yayın adresi reddedildi";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://releases.example.com/stable.json", ""},
      {"https://releases.example.com:8443/a/b/c/stable.json", ""},
      {"HTTPS://RELEASES.Example.COM/x.json", ""},
      {"  https://releases.example.com/x.json \n", ""},
      {"https://127.0.0.1:4443", ""},
      {"https://[::1]/x", ""},
      {"", kUnset},
      {"releases.example.com/stable.json", kUnset},
      {"/stable.json", kUnset},
      {"https://", kUnset},
      {"http://releases.example.com/stable.json", kRefused},
      {"ftp://releases.example.com/stable.json", kRefused},
      {"file:///tmp/stable.json", kRefused},
      {"https://user@releases.example.com/x", kRefused},
      {"https://user:secret@releases.example.com/x", kRefused},
      {"https://:secret@releases.example.com/x", kRefused},
      {"https://releases.example.com/x?channel=stable", kRefused},
      {"https://releases.example.com/x?", kRefused},
      {"https://releases.example.com/x#top", kRefused},
      {"https://releases.example.com/x#", kRefused},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto r = check_release_url(text);
    if (expected.empty()) {
      EXPECT_TRUE(is_ok(r)) << failure_text(r);
    } else {
      ASSERT_FALSE(is_ok(r));
      EXPECT_EQ(failure_text(r), expected);
    }
  }
  // The answer is the parsed address, normalised.
  const auto parsed = check_release_url("HTTPS://Releases.Example.COM:443/a");
  ASSERT_TRUE(is_ok(parsed));
  EXPECT_EQ(std::get<url::Url>(parsed).href(), "https://releases.example.com/a");
}

}  // namespace
}  // namespace okd::updates
