// Unicode facilities on ICU.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace okd::unicode {

// Removes every code point with the White_Space property from both ends of
// UTF-8 text. Bytes that are not valid UTF-8 are never trimmed.
std::string trim_white_space(std::string_view utf8);

// UTS #46 ToASCII as the URL Standard's "domain to ASCII" asks for it
// (non-transitional, CheckBidi, CheckJoiners, no CheckHyphens, no
// VerifyDnsLength). Nothing on failure.
std::optional<std::string> domain_to_ascii(std::string_view utf8_domain, bool be_strict = false);

bool is_valid_utf8(std::string_view bytes);

}  // namespace okd::unicode
