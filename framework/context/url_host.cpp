/*
 * Parses and normalises a URL host, by the URL Standard's rules that the ICU comment refers to. A
 * bracketed host goes to the IPv6 parser, and an opaque host is checked and percent-encoded. Any
 * other host is percent-decoded, read as UTF-8, mapped to ASCII and checked for forbidden
 * characters; when its last label is numeric it is reparsed as IPv4. Each parser returns the
 * serialised host or an error message, and the only shared state is a lazily created ICU
 * converter.
 */
#include "framework/context/url_host.h"

#include <unicode/uidna.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

#include "framework/base/utf8_text.h"

namespace vemo::context {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool forbidden_host_code_point(char c) {
  // strchr would match the terminator for '\0', so that case is settled by the first test instead.
  return c == '\0' || c == '\t' || c == '\n' || c == '\r' ||
         (c != '\0' && std::strchr(" #/:<>?@[\\]^|", c) != nullptr);
}

bool forbidden_domain_code_point(char c) {
  const auto u = static_cast<unsigned char>(c);
  // Domains also refuse '%', C0 controls and DEL on top of the host set.
  return forbidden_host_code_point(c) || u <= 0x1f || c == '%' || u == 0x7f;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A '%' that does not start a decodable escape is copied as is.
    if (in[i] == '%' && i + 2 < in.size() && is_hex(in[i + 1]) && is_hex(in[i + 2])) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

// --- IPv4 ---------------------------------------------------------------

std::vector<std::string_view> split_dots(std::string_view s) {
  // split_dots("a..b") gives "a", "", "b"; a trailing dot leaves a trailing empty part, and the
  // empty string gives one empty part.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = s.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, dot - start));
    start = dot + 1;
  }
}

// The IPv4 number parser: decimal, "0x" hexadecimal or "0" octal. Values too
// large for any address are clamped to 2^40, which every later check refuses.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // Only "0x" selects hex, and a lone "0" stays decimal because of the size check: "0x" parses as
  // 0, "010" as octal 8, and "09" fails.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s.remove_prefix(2);
    radix = 16;
  } else if (s.size() >= 2 && s[0] == '0') {
    s.remove_prefix(1);
    radix = 8;
  }
  constexpr std::uint64_t kClamp = std::uint64_t{1} << 40;
  std::uint64_t value = 0;
  for (char c : s) {
    int digit;
    if (radix == 16 && is_hex(c)) {
      digit = hex_value(c);
    } else if (radix == 10 && is_digit(c)) {
      digit = c - '0';
    } else if (radix == 8 && c >= '0' && c <= '7') {
      digit = c - '0';
    } else {
      return std::nullopt;
    }
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Clamping keeps long digit strings from overflowing while still exceeding every limit
    // parse_ipv4 applies.
    if (value > kClamp) value = kClamp;
  }
  return value;
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split_dots(host);
  // One trailing dot is ignored: "a.1." ends in a number, while "" and "." do not.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_digit(c);
    if (all_digits) return true;
  }
  // A last label such as "0x1f" counts too, so "example.0x1f" goes to parse_ipv4, which then fails
  // on "example".
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split_dots(host);
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return make_error("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (std::string_view part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return make_error("invalid IPv4 address");
    numbers.push_back(*n);
  }
  // Every number but the last must fit in one byte; the last fills the remaining bytes.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return make_error("invalid IPv4 address");
  }
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return make_error("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xff);
    if (shift != 0) out += '.';
  }
  return out;
}

// --- IPv6 ---------------------------------------------------------------

Result<std::string> parse_ipv6(std::string_view in) {
  const auto fail = [] { return make_error("invalid IPv6 address"); };
  // Pieces fill left to right; compress records the piece index where "::" stood, and piece counts
  // the pieces passed so far.
  std::array<std::uint16_t, 8> address{};
  std::size_t piece = 0;
  std::optional<std::size_t> compress;
  std::size_t p = 0;
  const auto at = [&](std::size_t i) -> int {
    return i < in.size() ? static_cast<unsigned char>(in[i]) : -1;
  };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail();
    p += 2;
    compress = ++piece;
  }
  while (at(p) != -1) {
    if (piece == 8) return fail();
    if (at(p) == ':') {
      if (compress) return fail();
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits per piece; a fifth leaves the pointer on a hex digit, which the
    // checks below reject.
    while (length < 4 && at(p) != -1 && is_hex(static_cast<char>(at(p)))) {
      value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail();
      // The digits just read start a dotted IPv4 tail, so the pointer steps back and they are
      // reread as decimal.
      p -= length;
      // The IPv4 tail fills two pieces, so it must start at piece 6 or earlier.
      if (piece > 6) return fail();
      int numbers_seen = 0;
      while (at(p) != -1) {
        std::optional<unsigned> v4;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail();
          }
        }
        if (at(p) == -1 || !is_digit(static_cast<char>(at(p)))) return fail();
        while (at(p) != -1 && is_digit(static_cast<char>(at(p)))) {
          const unsigned number = static_cast<unsigned>(at(p) - '0');
          if (!v4) {
            v4 = number;
          } else if (*v4 == 0) {
            return fail();
          } else {
            *v4 = *v4 * 10 + number;
          }
          if (*v4 > 255) return fail();
          ++p;
        }
        address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + *v4);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail();
      break;
    } else if (at(p) == ':') {
      ++p;
      if (at(p) == -1) return fail();
    } else if (at(p) != -1) {
      return fail();
    }
    address[piece] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress) {
    // Pieces written after the "::" move to the end of the array, last first, and zeros take their
    // places: "1::2" ends as 1,0,0,0,0,0,0,2.
    std::size_t swaps = piece - *compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[piece], address[*compress + swaps - 1]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail();
  }

  // Serialize, compressing the first longest run of two or more zero pieces.
  std::optional<std::size_t> run_start;
  // Starting at 1 means a lone zero piece is never compressed, and the strict comparison keeps the
  // first of equally long runs.
  std::size_t run_length = 1;
  for (std::size_t i = 0; i < 8;) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < 8 && address[j] == 0) ++j;
    if (j - i > run_length) {
      run_start = i;
      run_length = j - i;
    }
    i = j;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (std::size_t i = 0; i < 8; ++i) {
    // Skips the rest of the compressed run once its colons are written.
    if (ignore0 && address[i] == 0) continue;
    ignore0 = false;
    if (run_start == i) {
      // At index 0 the run needs "::"; elsewhere the previous piece already wrote one colon, so
      // "1::2" serialises as "[1::2]".
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    std::string hex;
    for (unsigned v = address[i]; v != 0 || hex.empty(); v /= 16)
      hex.insert(hex.begin(), kHex[v % 16]);
    out += hex;
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// --- Opaque hosts -------------------------------------------------------

Result<std::string> parse_opaque_host(std::string_view in) {
  std::string out;
  for (char c : in) {
    if (forbidden_host_code_point(c)) return make_error("invalid domain character");
    const auto u = static_cast<unsigned char>(c);
    // Control bytes, DEL and every non-ASCII byte are percent-encoded one byte at a time in
    // uppercase hex, while '%' itself is kept.
    if (u <= 0x1f || u >= 0x7f) {
      static constexpr char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

Result<std::string> domain_to_ascii(std::string_view domain) {
  // ASCII without any "xn--" label: only the case changes.
  bool plain = true;
  for (char c : domain) plain = plain && static_cast<unsigned char>(c) < 0x80;
  if (plain) {
    for (std::string_view label : split_dots(domain)) {
      // An "xn--" label in any case also goes through ICU rather than only being lowercased.
      if (label.size() >= 4 && lower(label[0]) == 'x' && lower(label[1]) == 'n' &&
          label[2] == '-' && label[3] == '-') {
        plain = false;
      }
    }
  }
  std::string out;
  if (plain) {
    out.reserve(domain.size());
    for (char c : domain) out += lower(c);
  } else {
    // ICU's UTS #46 implementation. The URL Standard turns CheckHyphens and
    // VerifyDnsLength off, so those errors (and empty labels) are not
    // failures here.
    static const UIDNA* const idna = [] {
      UErrorCode status = U_ZERO_ERROR;
      return uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ |
                                 UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_NONTRANSITIONAL_TO_UNICODE,
                             &status);
    }();
    // The function-local static creates the converter once, on first use; if that failed, every
    // later non-plain domain fails here.
    if (idna == nullptr) return make_error("invalid international domain name");
    constexpr std::uint32_t kIgnored =
        UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG | UIDNA_ERROR_DOMAIN_NAME_TOO_LONG |
        UIDNA_ERROR_LEADING_HYPHEN | UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    // A first guess at the output size; an overflow on the first attempt resizes to the length ICU
    // reports and tries once more.
    std::string buffer(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
      UIDNAInfo info = UIDNA_INFO_INITIALIZER;
      UErrorCode status = U_ZERO_ERROR;
      const int32_t length = uidna_nameToASCII_UTF8(
          idna, domain.data(), static_cast<int32_t>(domain.size()), buffer.data(),
          static_cast<int32_t>(buffer.size()), &info, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR && attempt == 0) {
        buffer.assign(static_cast<std::size_t>(length) + 1, '\0');
        continue;
      }
      // Any error flag outside kIgnored fails the domain; the ignored ones cover hyphen placement,
      // lengths and empty labels.
      if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) {
        return make_error("invalid international domain name");
      }
      out.assign(buffer.data(), static_cast<std::size_t>(length));
      break;
    }
  }
  if (out.empty()) return make_error("empty host");
  return out;
}

Result<std::string> parse_url_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" fails here, since its last character is '[' itself.
    if (input.back() != ']' || input.size() < 2) return make_error("invalid IPv6 address");
    return parse_ipv6(input.substr(1, input.size() - 2));
  }
  // Opaque hosts skip decoding and IDNA, and an empty one is accepted.
  if (is_opaque) return parse_opaque_host(input);
  if (input.empty()) return make_error("empty host");
  const std::string domain = utf8_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  // The check runs after decoding, so "a%2Fb" becomes "a/b" and fails on '/'.
  for (char c : *ascii) {
    if (forbidden_domain_code_point(c)) return make_error("invalid domain character");
  }
  // Only hosts whose last label is numeric reach the IPv4 parser, which can still refuse them, as
  // it does "1.2.3.4.5" for having five parts.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace vemo::context
