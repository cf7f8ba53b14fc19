/*
 * Percent-decodes request paths and turns bytes into UTF-8 text lossily. utf8_sequence checks one
 * sequence at a position and reports either its length or how many bytes an invalid start covers.
 * utf8_lossy walks the bytes using that result, copying valid sequences and writing one
 * replacement character for each invalid maximal subpart.
 */
#include "framework/context/content_text.h"

namespace vemo::context {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The UTF-8 bytes of the replacement character U+FFFD.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at `p` (1 to 4), or, when it is invalid,
// minus the length of its maximal subpart (at least 1).
int utf8_sequence(const std::uint8_t* p, std::size_t avail) {
  const std::uint8_t b0 = p[0];
  if (b0 < 0x80) return 1;
  int need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // bounds of the second byte
  // Lead bytes C0 and C1, which could only encode overlong forms, and F5 and above fall through to
  // the invalid case.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    // Raising the second byte's lower bound for E0 and F0 rejects overlong forms; lowering its
    // upper bound for F4 keeps code points at or below U+10FFFF.
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return -1;
  }
  for (int i = 1; i <= need; ++i) {
    // A sequence cut off by the end of input counts as invalid over the bytes seen so far: "E2 82"
    // at the very end returns -2 and becomes one replacement character.
    if (static_cast<std::size_t>(i) >= avail) return -i;
    const std::uint8_t b = p[i];
    const std::uint8_t l = i == 1 ? lo : 0x80;
    const std::uint8_t h = i == 1 ? hi : 0xBF;
    if (b < l || b > h) return -i;
  }
  return need + 1;
}

}  // namespace

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both hex digits must be present, so a "%2" at the end of the text stays as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int h = hex_value(text[i + 1]);
      const int l = hex_value(text[i + 2]);
      if (h >= 0 && l >= 0) {
        // For example "%41" gives 4 * 16 + 1 = 65, the byte 'A'.
        out.push_back(static_cast<char>(h * 16 + l));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const int n = utf8_sequence(bytes.data() + i, bytes.size() - i);
    if (n > 0) {
      out.append(reinterpret_cast<const char*>(bytes.data() + i), static_cast<std::size_t>(n));
      i += static_cast<std::size_t>(n);
    } else {
      out.append(kReplacement);
      // An invalid subpart covers at least one byte, so the loop always moves forward.
      i += static_cast<std::size_t>(-n);
    }
  }
  return out;
}

}  // namespace vemo::context
