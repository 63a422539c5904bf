// Arbitrary address text: the answer is one of the four messages or an
// address whose origin names the same server when typed in again.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "main/connection/address.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto result = okd::app::normalize_server_address(input);
  if (!okd::is_ok(result)) {
    const std::string& text = okd::failure_text(result);
    if (text != "Sunucu adresi girin." && text != "Geçersiz adres." &&
        text != "Yalnızca http veya https desteklenir." &&
        text != "Yalnızca adres ve port girin (ör. 100.101.102.103:8000).") {
      std::fprintf(stderr, "unexpected message: %s\n", text.c_str());
      std::abort();
    }
    return 0;
  }
  const auto& url = std::get<okd::url::Url>(result);
  const std::string origin = okd::app::origin_of(url);
  if (origin.rfind("http://", 0) != 0 && origin.rfind("https://", 0) != 0) std::abort();
  if (!url.username.empty() || url.has_password() || url.query) std::abort();
  auto again = okd::app::normalize_server_address(origin);
  if (!okd::is_ok(again) || okd::app::origin_of(std::get<okd::url::Url>(again)) != origin) {
    std::fprintf(stderr, "origin does not name itself: %s\n", origin.c_str());
    std::abort();
  }
  return 0;
}
