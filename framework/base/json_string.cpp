/*
 * Writes text as a quoted JSON string, copying runs of bytes that need no escape with one append
 * each. needs_escape tests eight bytes at once, so long clean stretches are skipped a word at a
 * time. A word it flags is walked byte by byte, and the byte test decides each escape.
 */
#include "framework/base/json_string.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace vemo {
namespace {

// True when one of the eight bytes of `word` must be escaped: a control
// character, a quote or a backslash.
bool needs_escape(std::uint64_t word) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHigh = 0x8080808080808080ULL;
  const auto has_zero = [](std::uint64_t v) { return ((v - kOnes) & ~v & kHigh) != 0; };
  // Subtracting 0x20 from each byte sets the high bit of a byte that was below 0x20; masking with
  // ~word drops bytes whose own high bit was set, such as UTF-8 bytes.
  const bool control = ((word - kOnes * 0x20) & ~word & kHigh) != 0;
  return control || has_zero(word ^ (kOnes * '"')) || has_zero(word ^ (kOnes * '\\'));
}

void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    default: break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  const std::array<char, 6> u = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
  out.append(u.data(), u.size());
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  const char* data = text.data();
  const std::size_t size = text.size();
  std::size_t run = 0;  // start of the bytes not yet appended
  std::size_t i = 0;
  while (i < size) {
    // Fewer than eight bytes remain, or a word was flagged: one byte is judged, and the next word
    // starts at i+1.
    if (i + 8 <= size) {
      std::uint64_t word;
      std::memcpy(&word, data + i, sizeof word);
      if (!needs_escape(word)) {
        i += 8;
        continue;
      }
    }
    const auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 || c == '"' || c == '\\') {
      out.append(data + run, i - run);
      append_escape(out, c);
      run = i + 1;
    }
    ++i;
  }
  out.append(data + run, size - run);
  out += '"';
}

}  // namespace vemo
