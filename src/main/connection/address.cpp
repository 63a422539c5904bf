#include "main/connection/address.h"

#include "platform/unicode/unicode.h"

namespace okd::app {

namespace {
constexpr const char* kEmpty = "Sunucu adresi girin.";
constexpr const char* kInvalid = "Geçersiz adres.";
constexpr const char* kScheme = "Yalnızca http veya https desteklenir.";
constexpr const char* kAddressOnly = "Yalnızca adres ve port girin (ör. 100.101.102.103:8000).";
}  // namespace

Result<url::Url> normalize_server_address(std::string_view address) {
  const std::string trimmed = unicode::trim_white_space(address);
  if (trimmed.empty()) return Failure{kEmpty};

  // Without a scheme, "host:8000" would parse as scheme "host".
  const std::string text = trimmed.find("://") != std::string::npos ? trimmed : "http://" + trimmed;

  auto parsed = url::parse(text);
  if (!parsed) return Failure{kInvalid};
  if (parsed->scheme != "http" && parsed->scheme != "https") return Failure{kScheme};
  if (!parsed->has_host()) return Failure{kInvalid};
  if (!parsed->username.empty()) return Failure{kInvalid};
  if (parsed->has_password()) return Failure{kInvalid};
  const std::string path = parsed->pathname();
  if (!path.empty() && path != "/") return Failure{kAddressOnly};
  if (parsed->query) return Failure{kAddressOnly};
  return std::move(*parsed);
}

std::string origin_of(const url::Url& address) {
  return address.origin();
}

}  // namespace okd::app
