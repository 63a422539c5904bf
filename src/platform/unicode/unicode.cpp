#include "platform/unicode/unicode.h"

#include <unicode/uchar.h>
#include <unicode/uidna.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <memory>

namespace okd::unicode {
namespace {

// Decodes one code point at i; nothing when the bytes there are not valid UTF-8.
std::optional<UChar32> next_code_point(std::string_view s, size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), pos, static_cast<int32_t>(s.size()), c);
  if (c < 0) return std::nullopt;
  i = static_cast<size_t>(pos);
  return c;
}

// Steps back over one code point ending at i (exclusive); nothing when invalid.
std::optional<UChar32> previous_code_point(std::string_view s, size_t& i) {
  UChar32 c;
  int32_t pos = static_cast<int32_t>(i);
  U8_PREV(reinterpret_cast<const uint8_t*>(s.data()), 0, pos, c);
  if (c < 0) return std::nullopt;
  i = static_cast<size_t>(pos);
  return c;
}

bool is_ascii(std::string_view s) {
  for (unsigned char ch : s)
    if (ch >= 0x80) return false;
  return true;
}

struct IdnaCloser {
  void operator()(UIDNA* idna) const { uidna_close(idna); }
};

// One converter for the whole process; ICU documents UTS46 objects as safe to
// use from several threads once opened.
std::unique_ptr<UIDNA, IdnaCloser> open_uts46(uint32_t extra) {
  UErrorCode status = U_ZERO_ERROR;
  UIDNA* p = uidna_openUTS46(
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | extra, &status);
  if (U_FAILURE(status)) p = nullptr;
  return std::unique_ptr<UIDNA, IdnaCloser>(p);
}

const UIDNA* uts46(bool strict) {
  static const auto lenient = open_uts46(0);
  static const auto std3 = open_uts46(UIDNA_USE_STD3_RULES);
  return strict ? std3.get() : lenient.get();
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size())
    if (!next_code_point(bytes, i)) return false;
  return true;
}

std::string trim_white_space(std::string_view utf8) {
  size_t begin = 0;
  while (begin < utf8.size()) {
    size_t next = begin;
    auto c = next_code_point(utf8, next);
    if (!c || !u_isUWhiteSpace(*c)) break;
    begin = next;
  }
  size_t end = utf8.size();
  while (end > begin) {
    size_t prev = end;
    auto c = previous_code_point(utf8, prev);
    if (!c || !u_isUWhiteSpace(*c) || prev < begin) break;
    end = prev;
  }
  return std::string(utf8.substr(begin, end - begin));
}

std::optional<std::string> domain_to_ascii(std::string_view utf8_domain, bool be_strict) {
  // An ASCII domain is only lower-cased, even when a "xn--" label would not
  // survive IDNA validation: browsers accept such hosts and so does the URL
  // Standard.
  if (!be_strict && is_ascii(utf8_domain)) {
    std::string out(utf8_domain);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch + ('a' - 'A'));
    if (out.empty()) return std::nullopt;
    return out;
  }
  if (!is_valid_utf8(utf8_domain)) return std::nullopt;
  const UIDNA* idna = uts46(be_strict);
  if (idna == nullptr) return std::nullopt;

  // Hyphen placement is never checked; lengths only when strict.
  uint32_t ignored =
      UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  if (!be_strict)
    ignored |=
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG;

  std::string out(utf8_domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n =
        uidna_nameToASCII_UTF8(idna, utf8_domain.data(), static_cast<int32_t>(utf8_domain.size()),
                               out.data(), static_cast<int32_t>(out.size()), &info, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
      out.resize(static_cast<size_t>(n) + 1);
      continue;
    }
    if (U_FAILURE(status)) return std::nullopt;
    if ((info.errors & ~ignored) != 0) return std::nullopt;
    out.resize(static_cast<size_t>(n));
    if (out.empty()) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

}  // namespace okd::unicode
