#include "framework/base/utf8_text.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vemo {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the well-formed sequence starting at `i`, or 0 with `bad` set to
// the length of the maximal ill-formed subpart to replace (at least 1).
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  const std::uint8_t b0 = byte(i);
  if (b0 < 0x80) return 1;
  std::size_t need = 0;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 == 0xE0) {
    need = 2, lo = 0xA0;
  } else if ((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) {
    need = 2;
  } else if (b0 == 0xED) {
    need = 2, hi = 0x9F;
  } else if (b0 == 0xF0) {
    need = 3, lo = 0x90;
  } else if (b0 >= 0xF1 && b0 <= 0xF3) {
    need = 3;
  } else if (b0 == 0xF4) {
    need = 3, hi = 0x8F;
  } else {
    bad = 1;
    return 0;
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) break;
    const std::uint8_t b = byte(i + k);
    const bool fits = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!fits) break;
  }
  if (k == need + 1) return need + 1;
  bad = k;  // lead byte plus the continuation bytes that did fit
  return 0;
}

// Index of the first byte at or after `i` that is not ASCII (or the size):
// eight bytes at a time, since program output is mostly ASCII.
std::size_t skip_ascii(std::string_view s, std::size_t i) {
  constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
  while (i + 8 <= s.size()) {
    std::uint64_t word;
    std::memcpy(&word, s.data() + i, sizeof word);
    if ((word & kHighBits) != 0) break;
    i += 8;
  }
  while (i < s.size() && static_cast<std::uint8_t>(s[i]) < 0x80) ++i;
  return i;
}

}  // namespace

std::size_t utf8_cut(std::string_view bytes, std::size_t at) {
  at = std::min(at, bytes.size());
  const auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(bytes[k]); };
  std::size_t lead = at;
  std::size_t continuations = 0;
  while (lead > 0 && continuations < 3 && (byte(lead - 1) & 0xC0) == 0x80) {
    --lead;
    ++continuations;
  }
  if (lead == 0) return at;
  const std::uint8_t b = byte(lead - 1);
  const std::size_t length = b >= 0xC2 && b <= 0xDF   ? 2
                             : b >= 0xE0 && b <= 0xEF ? 3
                             : b >= 0xF0 && b <= 0xF4 ? 4
                                                      : 1;
  return length > continuations + 1 ? lead - 1 : at;
}

bool is_valid_utf8(std::string_view bytes) {
  std::size_t i = 0;
  while ((i = skip_ascii(bytes, i)) < bytes.size()) {
    std::size_t bad = 0;
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::optional<std::size_t> utf16_length(std::string_view bytes) {
  std::size_t units = 0;
  std::size_t i = 0;
  for (;;) {
    const std::size_t ascii_end = skip_ascii(bytes, i);
    units += ascii_end - i;
    i = ascii_end;
    if (i >= bytes.size()) return units;
    std::size_t bad = 0;
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n == 0) return std::nullopt;
    units += n == 4 ? 2 : 1;  // a four-byte character is a surrogate pair
    i += n;
  }
}

std::string utf8_lossy(std::string_view bytes) { return DecodedText::decode(bytes).take(); }

DecodedText DecodedText::decode(std::string_view bytes) {
  DecodedText out;
  out.text_.reserve(bytes.size());  // the final size unless something is replaced
  std::size_t units = 0;
  std::size_t i = 0;
  std::size_t run = 0;  // start of the pending well-formed run
  for (;;) {
    const std::size_t ascii_end = skip_ascii(bytes, i);
    units += ascii_end - i;
    i = ascii_end;
    if (i >= bytes.size()) break;
    std::size_t bad = 0;
    const std::size_t n = sequence_at(bytes, i, bad);
    if (n != 0) {
      units += n == 4 ? 2 : 1;  // a four-byte character is a surrogate pair
      i += n;
      continue;
    }
    out.text_.append(bytes.substr(run, i - run));
    out.text_.append(kReplacement);
    ++units;
    i += bad;
    run = i;
  }
  out.text_.append(bytes.substr(run));
  out.units_ = units;
  return out;
}

}  // namespace vemo
