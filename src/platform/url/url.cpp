/*
 * Turns URL text into a Url record and writes such a record back as text. parse() cleans and
 * decodes the input, then runs a state machine over its code points, filling scheme, credentials,
 * host, port, path, query and fragment as it goes and borrowing from an optional base URL. Host
 * text goes through parse_host, which chooses between IPv6, opaque, IPv4 and domain forms and
 * relies on the Unicode module for domains. Components are percent-encoded while parsing, so
 * pathname(), href() and origin() only join stored strings. Failure is reported as an empty
 * optional.
 */
#include "platform/url/url.h"

#include <array>
#include <charconv>
#include <cstddef>

#include "platform/unicode/unicode.h"

namespace okd::url {
namespace {

// Stands for "past the end" wherever a code point is read. It lies above 0x10FFFF, so decode_utf8
// cannot produce it, and the character class tests below all answer false for it.
constexpr char32_t kEof = 0xFFFFFFFF;

// ---------------------------------------------------------------------------
// Code points

bool is_ascii_alpha(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_ascii_digit(char32_t c) {
  return c >= '0' && c <= '9';
}
bool is_ascii_hex_digit(char32_t c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_ascii_alphanumeric(char32_t c) {
  return is_ascii_alpha(c) || is_ascii_digit(c);
}
char32_t ascii_lower(char32_t c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}
// Expects a character that already passed is_ascii_hex_digit; whatever is not a digit or a
// lower-case letter is computed as if it were 'A' to 'F'.
int hex_value(char32_t c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  return static_cast<int>(c - 'A' + 10);
}

// The decoder of the Encoding Standard: every ill-formed sequence becomes one U+FFFD.
std::u32string decode_utf8(std::string_view bytes) {
  std::u32string out;
  out.reserve(bytes.size());
  char32_t cp = 0;
  int needed = 0, seen = 0;
  // Allowed range for the next continuation byte. A few lead bytes narrow it for the second byte
  // only, so it is put back to 0x80..0xBF as soon as that byte is accepted or rejected.
  unsigned lower = 0x80, upper = 0xBF;
  for (size_t i = 0; i < bytes.size(); ++i) {
    unsigned b = static_cast<unsigned char>(bytes[i]);
    if (needed == 0) {
      if (b <= 0x7F) {
        out.push_back(b);
      } else if (b >= 0xC2 && b <= 0xDF) {
        needed = 1;
        cp = b & 0x1F;
      } else if (b >= 0xE0 && b <= 0xEF) {
        // The narrowed ranges shut out values that fit the bit pattern but are not valid: after E0
        // an overlong form, after ED a surrogate (D800..DFFF).
        if (b == 0xE0) lower = 0xA0;
        if (b == 0xED) upper = 0x9F;
        needed = 2;
        cp = b & 0xF;
      } else if (b >= 0xF0 && b <= 0xF4) {
        // F0 followed by less than 0x90 would be overlong, and F4 followed by more than 0x8F would
        // exceed 0x10FFFF.
        if (b == 0xF0) lower = 0x90;
        if (b == 0xF4) upper = 0x8F;
        needed = 3;
        cp = b & 0x7;
      } else {
        out.push_back(0xFFFD);
      }
      continue;
    }
    if (b < lower || b > upper) {
      cp = 0;
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      out.push_back(0xFFFD);
      // With the bytes E2 41, the 41 is outside the range, so U+FFFD is emitted and 41 is read
      // again as 'A'. A sequence is open here, so i is at least 1 and the decrement cannot wrap.
      --i;  // the byte starts anew
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    cp = (cp << 6) | (b & 0x3F);
    if (++seen == needed) {
      out.push_back(cp);
      cp = 0;
      needed = seen = 0;
    }
  }
  // Input that ends inside a sequence yields a single U+FFFD, however many bytes of it were seen.
  if (needed != 0) out.push_back(0xFFFD);
  return out;
}

// Picks the shortest form by value: below 0x80 one byte, below 0x800 two, below 0x10000 three,
// otherwise four. U+00E9 gives C3 A9. The value is not checked, so kEof must not be passed.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// ---------------------------------------------------------------------------
// Percent-encode sets, as byte tables: a byte of a code point's UTF-8 form is
// encoded when its entry is set. Every byte above 0x7E is in every set.

enum EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo, kSetCount };

using ByteTable = std::array<bool, 256>;

// Builds the tables in dependency order: each set is copied from one that is already complete and
// then extended, so moving a copy ahead of its source would lose characters. '%' is in none of
// them, which lets escapes already present in a URL pass through without being encoded twice.
constexpr std::array<ByteTable, kSetCount> make_sets() {
  std::array<ByteTable, kSetCount> sets{};
  auto add = [](ByteTable& t, std::string_view chars) {
    for (char ch : chars) t[static_cast<unsigned char>(ch)] = true;
  };
  ByteTable c0{};
  for (int b = 0; b < 256; ++b) c0[b] = b <= 0x1F || b > 0x7E;
  sets[kC0Control] = c0;
  sets[kFragment] = c0;
  add(sets[kFragment], " \"<>`");
  sets[kQuery] = c0;
  add(sets[kQuery], " \"#<>");
  sets[kSpecialQuery] = sets[kQuery];
  // The apostrophe is the sole difference between the two query sets: it becomes %27 in a special
  // URL and stays literal in others.
  add(sets[kSpecialQuery], "'");
  sets[kPath] = sets[kQuery];
  add(sets[kPath], "?^`{}");
  sets[kUserinfo] = sets[kPath];
  add(sets[kUserinfo], "/:;=@[\\]|");
  return sets;
}

// Computed at compile time, so the tables need no start-up initialisation.
constexpr std::array<ByteTable, kSetCount> kSets = make_sets();

void append_percent_encoded_byte(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out.push_back('%');
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0xF]);
}

// Appends c either as it is or as %XX. The result is pure ASCII in both cases, which the Path
// state of parse() depends on when it widens the bytes back into its buffer.
void append_encoded(std::string& out, char32_t c, EncodeSet set) {
  const ByteTable& table = kSets[set];
  if (c < 0x80) {
    if (table[c])
      append_percent_encoded_byte(out, static_cast<unsigned char>(c));
    else
      out.push_back(static_cast<char>(c));
    return;
  }
  // Beyond ASCII no lookup is needed, since each byte of the UTF-8 form is 0x80 or more and so
  // belongs to every set. U+00E9 becomes "%C3%A9".
  std::string bytes;
  append_utf8(bytes, c);
  for (char ch : bytes) append_percent_encoded_byte(out, static_cast<unsigned char>(ch));
}

// Works on bytes, so the result need not be valid UTF-8. A '%' without two hex digits after it is
// kept literally: "%41%zz" becomes "A%zz".
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && is_ascii_hex_digit(in[i + 1]) &&
        is_ascii_hex_digit(in[i + 2])) {
      out.push_back(static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2])));
      i += 2;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Hosts

bool is_forbidden_host_code_point(char32_t c) {
  switch (c) {
    case 0x00:
    case 0x09:
    case 0x0A:
    case 0x0D:
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
      return true;
    default:
      return false;
  }
}

// Stricter than the opaque host test. '%' is refused because a domain has already been
// percent-decoded by the time this is applied, so one that is left is literal.
bool is_forbidden_domain_code_point(char32_t c) {
  return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// The result has at least one element, even for empty input, so callers may use back() unchecked.
// Empty labels are kept: "a..b" gives "a", "" and "b". The views point into s and must not outlive
// it.
std::vector<std::string_view> split_on_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// Values beyond 2^32 never make a valid address; they saturate so that huge
// inputs cannot overflow.
constexpr uint64_t kIpv4Saturated = uint64_t{1} << 40;

// Reads one part of an IPv4 address in decimal, octal (leading "0") or hexadecimal (leading "0x").
// "0x10" is 16, "010" is 8, and "09" fails because 9 is not an octal digit. An empty part is a
// failure too.
std::optional<uint64_t> parse_ipv4_number(std::string_view in) {
  if (in.empty()) return std::nullopt;
  unsigned radix = 10;
  if (in.size() >= 2 && in[0] == '0' && (in[1] == 'x' || in[1] == 'X')) {
    in.remove_prefix(2);
    radix = 16;
  } else if (in.size() >= 2 && in[0] == '0') {
    in.remove_prefix(1);
    radix = 8;
  }
  // Reached when nothing follows the prefix, so "0x" counts as zero. A plain "0" keeps radix 10
  // and goes through the loop.
  if (in.empty()) return 0;
  uint64_t value = 0;
  for (char ch : in) {
    unsigned digit;
    if (radix == 16) {
      if (!is_ascii_hex_digit(ch)) return std::nullopt;
      digit = static_cast<unsigned>(hex_value(ch));
    } else {
      if (ch < '0' || ch >= static_cast<char>('0' + radix)) return std::nullopt;
      digit = static_cast<unsigned>(ch - '0');
    }
    value = value * radix + digit;
    // Clamping after each digit keeps the next step in range: 2^40 * 16 + 15 is far below 2^64.
    if (value > kIpv4Saturated) value = kIpv4Saturated;
  }
  return value;
}

// Decides whether parse_host must treat a domain as IPv4. Only the last label counts, and one
// trailing dot is ignored, so "1.2.3.4." qualifies.
bool ends_in_a_number(std::string_view domain) {
  auto parts = split_on_dots(domain);
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char ch : last) all_digits = all_digits && is_ascii_digit(ch);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

// Accepts one to four parts, where the last one fills all the bytes the others leave. "127.1"
// gives the numbers 127 and 1, so the 1 covers three bytes and the result is 127.0.0.1.
std::optional<uint32_t> parse_ipv4(std::string_view in) {
  auto parts = split_on_dots(in);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  for (size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return std::nullopt;
  // Room left for the last number: 2^32 when it stands alone, 2^24 after one other part, 256 after
  // three. The part count was capped at 4 above, so the shift stays between 8 and 32 bits.
  // Saturated values fail the test that follows.
  uint64_t limit = uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  uint64_t ipv4 = numbers.back();
  // Earlier parts are placed from the top byte down: part 0 is shifted by 24 bits, part 1 by 16,
  // part 2 by 8.
  for (size_t i = 0; i + 1 < numbers.size(); ++i) ipv4 += numbers[i] << (8 * (3 - i));
  return static_cast<uint32_t>(ipv4);
}

std::string serialize_ipv4(uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

// Takes the text between the brackets. Pieces are stored from the left as they are read, and
// compress records the index just after a "::"; the pieces behind it are moved to the right end
// once the total is known.
std::optional<std::array<uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<uint16_t, 8> address{};
  size_t piece = 0;
  std::optional<size_t> compress;
  size_t p = 0;
  auto at = [&](size_t i) -> char32_t {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // The "::" takes up one piece itself, which stays zero, so compress names the first piece
    // after it. For "::1" this gives compress = 1 and the value 1 is stored at index 1.
    compress = ++piece;
  }
  while (at(p) != kEof) {
    // Guards the array index: past this point piece is at most 7, so the store at the bottom of
    // the loop stays within bounds.
    if (piece == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the number of omitted zeros ambiguous.
      if (compress) return std::nullopt;
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    size_t length = 0;
    while (length < 4 && is_ascii_hex_digit(at(p))) {
      value = value * 0x10 + static_cast<unsigned>(hex_value(at(p)));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits were just read as hexadecimal, but a '.' shows they begin a dotted IPv4 tail,
      // so the cursor goes back to read them again as decimal.
      p -= length;
      // The dotted tail fills two pieces, so it can start no later than index 6.
      if (piece > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != kEof) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4)
            ++p;
          else
            return std::nullopt;
        }
        if (!is_ascii_digit(at(p))) return std::nullopt;
        while (is_ascii_digit(at(p))) {
          unsigned number = static_cast<unsigned>(at(p) - '0');
          // An empty ipv4_piece means no digit yet. That tells a first 0 from a leading zero, so
          // "0" is accepted and "01" is refused.
          if (!ipv4_piece)
            ipv4_piece = number;
          else if (*ipv4_piece == 0)
            return std::nullopt;
          else
            ipv4_piece = *ipv4_piece * 10 + number;
          if (*ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two decimal numbers share one 16-bit piece: "1.2" stores 1, then 1 * 0x100 + 2 = 0x0102.
        // The index therefore advances only after the second and fourth numbers.
        address[piece] = static_cast<uint16_t>(address[piece] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single ':' must be followed by another piece, so "1:" fails, whereas the second colon of
      // "1::" is handled at the top of the loop.
      if (at(p) == kEof) return std::nullopt;
    } else if (at(p) != kEof) {
      return std::nullopt;
    }
    address[piece] = static_cast<uint16_t>(value);
    ++piece;
  }
  if (compress) {
    size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  std::optional<size_t> compress;
  size_t best = 1;
  for (size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out;
  bool ignore0 = false;
  for (size_t i = 0; i < 8; ++i) {
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (compress && *compress == i) {
      // After a non-zero piece the text already ends in ':', so one more completes the "::"; at
      // the very start both are needed. 1:0:0:0:0:0:0:1 is written as "1:" plus ":" plus "1".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    // A 16-bit value has at most four hex digits, so the conversion cannot run out of room and its
    // error code can be ignored.
    char buf[4];
    auto [end, ec] = std::to_chars(buf, buf + 4, address[i], 16);
    (void)ec;
    out.append(buf, end);
    if (i != 7) out.push_back(':');
  }
  return out;
}

// Host of a non-special URL: it is neither percent-decoded, lower-cased nor tried as IPv4.
// Forbidden characters are looked for before encoding, since encoding would turn controls such as
// NUL into %00 and hide them.
std::optional<Host> parse_opaque_host(std::string_view in) {
  std::u32string cps = decode_utf8(in);
  for (char32_t c : cps)
    if (is_forbidden_host_code_point(c)) return std::nullopt;
  std::string out;
  for (char32_t c : cps) append_encoded(out, c, kC0Control);
  return Host{HostKind::Opaque, std::move(out)};
}

// A leading '[' commits to IPv6 whatever the scheme. is_opaque then separates non-special hosts
// from domains, which are decoded, converted to ASCII, checked for forbidden characters and only
// then tested for being an IPv4 address.
std::optional<Host> parse_host(std::string_view in, bool is_opaque) {
  if (!in.empty() && in.front() == '[') {
    if (in.size() < 2 || in.back() != ']') return std::nullopt;
    auto address = parse_ipv6(in.substr(1, in.size() - 2));
    if (!address) return std::nullopt;
    return Host{HostKind::Ipv6, "[" + serialize_ipv6(*address) + "]"};
  }
  if (is_opaque) return parse_opaque_host(in);
  // The decoded bytes are UTF-8-decoded with replacement; a U+FFFD is never
  // a valid domain label character, so invalid bytes simply fail below.
  std::string domain = percent_decode(in);
  auto ascii = unicode::domain_to_ascii(domain, false);
  if (!ascii) return std::nullopt;
  // The check comes after decoding and conversion so that an escaped delimiter is caught as well:
  // "a%2Fb" decodes to "a/b" and is refused.
  for (unsigned char ch : *ascii)
    if (is_forbidden_domain_code_point(ch)) return std::nullopt;
  if (ends_in_a_number(*ascii)) {
    auto ipv4 = parse_ipv4(*ascii);
    // There is no falling back to a domain here: "foo.1" ends in a number but is not an address,
    // so the whole host fails.
    if (!ipv4) return std::nullopt;
    return Host{HostKind::Ipv4, serialize_ipv4(*ipv4)};
  }
  return Host{HostKind::Domain, std::move(*ascii)};
}

// ---------------------------------------------------------------------------
// Paths

bool is_windows_drive_letter(std::u32string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(static_cast<unsigned char>(s[0])) && s[1] == ':';
}
// The letter must be a complete segment, ended by a delimiter or the end of input: "C:/x" matches
// and "C:x" does not.
bool starts_with_windows_drive_letter(std::u32string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  char32_t c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Only a is folded, so the second argument has to be in lower case already.
bool equals_ignore_case(std::u32string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != static_cast<unsigned char>(lower[i])) return false;
  return true;
}
bool is_single_dot(std::u32string_view s) {
  return equals_ignore_case(s, ".") || equals_ignore_case(s, "%2e");
}
// The path buffer still holds escapes as they were typed, so the encoded spellings of a dot must
// be matched too; otherwise "/%2E%2e/" would remain as an ordinary segment.
bool is_double_dot(std::u32string_view s) {
  return equals_ignore_case(s, "..") || equals_ignore_case(s, ".%2e") ||
         equals_ignore_case(s, "%2e.") || equals_ignore_case(s, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0]))
    return;
  if (!url.path.empty()) url.path.pop_back();
}

bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// States of the loop in parse(). Each handles one code point at a time, and a state that meets
// something belonging to its successor steps the cursor back so that the successor sees it.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

bool is_c0_control_or_space(char32_t c) {
  return c <= 0x20;
}

std::u32string preprocess(std::string_view input) {
  std::u32string decoded = decode_utf8(input);
  size_t begin = 0, end = decoded.size();
  while (begin < end && is_c0_control_or_space(decoded[begin])) ++begin;
  while (end > begin && is_c0_control_or_space(decoded[end - 1])) --end;
  std::u32string out;
  out.reserve(end - begin);
  for (size_t i = begin; i < end; ++i) {
    char32_t c = decoded[i];
    if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------

std::optional<uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  // "file" ends up here as well: it is special but has no default port.
  return std::nullopt;
}

bool Url::is_special() const {
  return is_special_scheme(scheme);
}

// An opaque path is kept as a single string in path[0]. Otherwise each segment gets a leading '/',
// so {"a", ""} becomes "/a/" and an empty list becomes an empty string.
std::string Url::pathname() const {
  if (opaque_path) return path.empty() ? std::string() : path.front();
  std::string out;
  for (const auto& segment : path) {
    out.push_back('/');
    out += segment;
  }
  return out;
}

// Joins the parts without encoding, as parse() has encoded them already. An empty but present
// query or fragment still writes its '?' or '#', so "a?" and "a" remain distinct.
std::string Url::href() const {
  std::string out = scheme;
  out.push_back(':');
  if (has_host()) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out.push_back(':');
        out += password;
      }
      out.push_back('@');
    }
    out += host.serialized;
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
  } else if (!opaque_path && path.size() > 1 && path.front().empty()) {
    // Keeps "/.//p" from reading back as a host.
    out += "/.";
  }
  out += pathname();
  if (query) {
    out.push_back('?');
    out += *query;
  }
  if (fragment) {
    out.push_back('#');
    out += *fragment;
  }
  return out;
}

// A blob URL takes the origin of the URL held in its path, but only for http and https, so the
// recursion goes one level deep. Schemes without an origin of their own, including "file", give
// the string "null".
std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse(pathname());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
      scheme == "ftp") {
    std::string out = scheme + "://" + host.serialized;
    if (port) {
      out.push_back(':');
      out += std::to_string(*port);
    }
    return out;
  }
  return "null";
}

// base may be null, in which case input without a scheme fails. It is only read, and the pieces
// needed are copied into the result. The cursor is signed because stepping back from the first
// code point makes it -1 until the loop increments it.
std::optional<Url> parse(std::string_view input_bytes, const Url* base) {
  const std::u32string in = preprocess(input_bytes);
  const std::ptrdiff_t size = static_cast<std::ptrdiff_t>(in.size());
  Url url;
  State state = State::SchemeStart;
  std::u32string buffer;
  // These flags outlive a single state visit: the first two track '@' and '[', the third stays set
  // once a ':' has split user name from password.
  bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;

  auto code_point = [&](std::ptrdiff_t i) -> char32_t {
    return i >= 0 && i < size ? in[static_cast<size_t>(i)] : kEof;
  };
  // What follows the code point at p.
  auto remaining_starts_with = [&](std::ptrdiff_t p, char32_t c) { return code_point(p + 1) == c; };
  auto rest_from = [&](std::ptrdiff_t p) {
    return p >= size ? std::u32string_view()
                     : std::u32string_view(in).substr(static_cast<size_t>(p));
  };
  // Looks at url.scheme as it is at the moment of the call, so a state must store the scheme
  // before asking.
  auto special = [&] { return url.is_special(); };

  for (std::ptrdiff_t p = 0;; ++p) {
    const char32_t c = code_point(p);
    switch (state) {
      case State::SchemeStart:
        if (is_ascii_alpha(c)) {
          buffer.push_back(ascii_lower(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --p;
        }
        break;

      case State::Scheme:
        if (is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.') {
          buffer.push_back(ascii_lower(c));
        } else if (c == ':') {
          url.scheme = to_utf8(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (special() && base != nullptr && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special()) {
            state = State::SpecialAuthoritySlashes;
          } else if (remaining_starts_with(p, '/')) {
            state = State::PathOrAuthority;
            ++p;
          } else {
            url.opaque_path = true;
            url.path.assign(1, std::string());
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // No scheme after all, as in "foo/bar". The increment takes the cursor to 0, and the
          // whole input is read again as a relative reference.
          p = -1;
        }
        break;

      case State::NoScheme:
        // A base with an opaque path has no segments to resolve against, so only a bare fragment
        // can be applied to it.
        if (base == nullptr || (base->opaque_path && c != '#')) return std::nullopt;
        if (base->opaque_path && c == '#') {
          url.scheme = base->scheme;
          url.opaque_path = true;
          url.path = base->path;
          url.query = base->query;
          url.fragment = std::string();
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --p;
        } else {
          state = State::File;
          --p;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && remaining_starts_with(p, '/')) {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++p;
        } else {
          state = State::Relative;
          --p;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::Relative:
        // Has to come before the special() calls below, which would otherwise see an empty scheme.
        // base is non-null here, since both states that lead here have tested it.
        url.scheme = base->scheme;
        if (c == '/') {
          state = State::RelativeSlash;
        } else if (special() && c == '\\') {
          state = State::RelativeSlash;
        } else {
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            // A new path discards the base query and the last base segment: "c" against "/a/b?q"
            // gives "/a/c". With empty input neither happens, and the result is the base without
            // its fragment.
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --p;
          }
        }
        break;

      case State::RelativeSlash:
        if (special() && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // One leading slash replaces the path but keeps the base authority, so the base path is
          // deliberately not copied.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --p;
        }
        break;

      case State::SpecialAuthoritySlashes:
        state = State::SpecialAuthorityIgnoreSlashes;
        if (c == '/' && remaining_starts_with(p, '/'))
          ++p;
        else
          --p;
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --p;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier '@' turns out to belong to the credentials, so it is put back in escaped
          // form. For "a@b@h" the user name becomes first "a" and then "a%40b".
          if (at_sign_seen) buffer.insert(0, U"%40");
          at_sign_seen = true;
          for (char32_t cp : buffer) {
            if (cp == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            append_encoded(password_token_seen ? url.password : url.username, cp, kUserinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return std::nullopt;
          // Goes back over what was buffered since the last '@' so that Host can read it. In
          // "u:p@h/" the '/' is at 5 and the buffer holds "h": 5 - 2 = 3, and the increment lands
          // on 'h' at 4. This works because the buffer has one entry per code point read.
          p -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Host:
        // Colons inside brackets are part of an IPv6 address and do not start a port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return std::nullopt;
          auto host = parse_host(to_utf8(buffer), !special());
          if (!host) return std::nullopt;
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          --p;
          if (special() && buffer.empty()) return std::nullopt;
          if (buffer.empty()) {
            url.host = Host{HostKind::Empty, ""};
          } else {
            auto host = parse_host(to_utf8(buffer), !special());
            if (!host) return std::nullopt;
            url.host = std::move(*host);
          }
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer.push_back(c);
        }
        break;

      case State::Port:
        if (is_ascii_digit(c)) {
          buffer.push_back(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
          if (!buffer.empty()) {
            uint32_t port = 0;
            for (char32_t d : buffer) {
              port = port * 10 + static_cast<uint32_t>(d - '0');
              // Testing after each digit also keeps the sum from overflowing on long input.
              if (port > 65535) return std::nullopt;
            }
            auto def = default_port(url.scheme);
            if (def && *def == port)
              url.port.reset();
            else
              url.port = static_cast<uint16_t>(port);
            buffer.clear();
          }
          state = State::PathStart;
          --p;
        } else {
          return std::nullopt;
        }
        break;

      case State::File:
        url.scheme = "file";
        url.host = Host{HostKind::Empty, ""};
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // A reference that starts with a drive letter replaces the base path completely; any
            // other loses just the last base segment.
            if (!starts_with_windows_drive_letter(rest_from(p)))
              shorten_path(url);
            else
              url.path.clear();
            state = State::Path;
            --p;
          }
        } else {
          state = State::Path;
          --p;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(rest_from(p)) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0]))
              url.path.push_back(base->path[0]);
          }
          state = State::Path;
          --p;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --p;
          if (is_windows_drive_letter(buffer)) {
            // The drive letter stays in the buffer and becomes the first segment.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = Host{HostKind::Empty, ""};
            state = State::PathStart;
          } else {
            auto host = parse_host(to_utf8(buffer), false);
            if (!host) return std::nullopt;
            if (host->serialized == "localhost") host = Host{HostKind::Empty, ""};
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::PathStart:
        if (special()) {
          state = State::Path;
          if (c != '/' && c != '\\') --p;
        } else if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --p;
        }
        break;

      case State::Path: {
        const bool slash = c == '/' || (special() && c == '\\');
        if (c == kEof || slash || c == '?' || c == '#') {
          if (is_double_dot(buffer)) {
            shorten_path(url);
            // A dot segment that ends the path leaves an empty segment behind to preserve the
            // final slash: "/a/b/.." becomes "/a/". When a slash follows, the next segment
            // supplies it.
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Only the first segment of a file path can be a drive letter; "C|" is normalised to
            // "C:", the form that shorten_path recognises.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer))
              buffer[1] = ':';
            url.path.push_back(to_utf8(buffer));
          }
          buffer.clear();
          if (c == '?') {
            url.query = std::string();
            state = State::Query;
          } else if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          std::string encoded;
          append_encoded(encoded, c, kPath);
          buffer.append(encoded.begin(), encoded.end());
        }
        break;
      }

      case State::OpaquePath:
        if (c == '?') {
          url.query = std::string();
          state = State::Query;
        } else if (c == '#') {
          url.fragment = std::string();
          state = State::Fragment;
        } else if (c == ' ') {
          // A space right before the query or fragment would otherwise be
          // lost when the URL is read back after trailing-space trimming.
          char32_t next = code_point(p + 1);
          url.path[0] += (next == '?' || next == '#') ? "%20" : " ";
        } else if (c != kEof) {
          append_encoded(url.path[0], c, kC0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          EncodeSet set = special() ? kSpecialQuery : kQuery;
          // url.query is engaged here because each transition into this state assigns it an empty
          // string first, and the same is done for url.fragment before Fragment.
          for (char32_t cp : buffer) append_encoded(*url.query, cp, set);
          buffer.clear();
          if (c == '#') {
            url.fragment = std::string();
            state = State::Fragment;
          }
        } else {
          buffer.push_back(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) append_encoded(*url.fragment, c, kFragment);
        break;
    }
    // The end marker is handled as a code point of its own. A state that stepped back leaves p at
    // size - 1 or lower, so the loop goes on and the next state receives the end marker too.
    if (p >= size) break;
  }
  return url;
}

}  // namespace okd::url
