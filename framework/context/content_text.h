// Text helpers of content serving: percent-decoding of request paths and
// lossy UTF-8 (each invalid sequence becomes U+FFFD).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vemo::context {

// Each "%" followed by two hexadecimal digits becomes that byte; any other "%"
// stays, and "+" stays "+". The result may hold any byte, NUL included.
std::string percent_decode(std::string_view text);

// `bytes` read as UTF-8, each maximal invalid subpart replaced by U+FFFD.
std::string utf8_lossy(std::span<const std::uint8_t> bytes);
inline std::string utf8_lossy(std::string_view text) {
  return utf8_lossy({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

}  // namespace vemo::context
