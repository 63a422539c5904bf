// Bytes as the catalog server might send them, through the verifier with a
// fixed key and clock. The first byte picks the form: odd, the rest is the
// envelope itself; even, the rest is a payload that the harness signs, so that
// the checks after the signature see arbitrary payloads too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "catalog_sign.h"
#include "updates/catalog.h"
#include "updates/release.h"

namespace {

constexpr uint64_t kNow = 1767225600;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace okd::updates;
  if (size == 0) return 0;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  std::string catalog;
  if (data[0] & 1) {
    catalog = rest;
  } else {
    auto signed_catalog = okd::catalog_sign::make_signed_catalog(rest, OKD_FUZZ_SECRET_KEY);
    if (!signed_catalog) __builtin_trap();
    catalog = std::move(*signed_catalog);
  }
  const auto verified = verify_catalog(catalog, OKD_FUZZ_PUBLIC_KEY, [] { return kNow; });
  if (okd::is_ok(verified)) {
    const auto& payload = std::get<CatalogPayload>(verified);
    // What the verifier lets through holds up its promises.
    if (catalog.size() > CATALOG_MAX_BYTES || !payload.is_object() ||
        payload.at("expires_unix").get<uint64_t>() <= kNow) {
      __builtin_trap();
    }
    (void)select_release(payload, "stable");
  } else if ((data[0] & 1) == 0 && rest.size() < CATALOG_MAX_BYTES / 2) {
    // A catalog signed here can only fail on its payload.
    const auto& text = okd::failure_text(verified);
    if (text != "Katalog geçersiz" && text != "Katalog geçerlilik bilgisi eksik" &&
        text != "Katalog süresi dolmuş/sürümü uyumsuz") {
      __builtin_trap();
    }
  }
  return 0;
}
