// UTF-8 checks and the one lossy decoding that every text taken from the
// system (file names, program output, packaged pages) goes through before it
// reaches a page. Pure functions, safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace vemo {

// True when `bytes` is well-formed UTF-8 (no overlongs, no surrogates, nothing
// above U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// The length in UTF-16 code units (what a page script's `length` counts) of
// well-formed UTF-8 `bytes`; nullopt when `bytes` is not well-formed.
std::optional<std::size_t> utf16_length(std::string_view bytes);

// The end of the longest start of `bytes[0, at)` that holds no character cut
// in two: `at` (capped at bytes.size()), or the start of the sequence that `at`
// falls inside, or that ends the text unfinished. Only the bytes before `at`
// are looked at, so it serves a text read only up to `at` as well.
std::size_t utf8_cut(std::string_view bytes, std::size_t at);

// `bytes` with every ill-formed sequence replaced by U+FFFD, one replacement
// per maximal ill-formed subpart (the Unicode "substitution of maximal
// subparts" practice), so a character cut in two by a read boundary shows one
// U+FFFD on each side of the cut.
std::string utf8_lossy(std::string_view bytes);

// Bytes decoded as utf8_lossy decodes them, with the text's length in UTF-16
// code units, both taken in one pass over the bytes. Well-formed by
// construction: decoding is the only way to make one, so whoever holds one
// needs no second check of the text.
class DecodedText {
 public:
  DecodedText() = default;  // the empty text
  static DecodedText decode(std::string_view bytes);

  const std::string& text() const { return text_; }
  std::size_t utf16_units() const { return units_; }
  std::string take() && { return std::move(text_); }
  bool operator==(const DecodedText&) const = default;

 private:
  std::string text_;
  std::size_t units_ = 0;
};

inline std::string utf8_lossy(std::span<const std::uint8_t> bytes) {
  return utf8_lossy(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace vemo
