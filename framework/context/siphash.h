// SipHash with a 128-bit result, parameterised by its round counts:
// SipHash-2-4 is the reference configuration, SipHash-1-3 keys the content table.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vemo::context {

struct SipHash128 {
  std::uint64_t lo = 0;
  std::uint64_t hi = 0;
  bool operator==(const SipHash128&) const = default;
};

// `compression_rounds` SipRounds per 8-byte word, `finalization_rounds` at the end.
SipHash128 siphash128(int compression_rounds, int finalization_rounds, std::uint64_t k0,
                      std::uint64_t k1, std::span<const std::uint8_t> data);

inline SipHash128 siphash13_128(std::uint64_t k0, std::uint64_t k1, std::string_view data) {
  return siphash128(1, 3, k0, k1,
                    {reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
}

}  // namespace vemo::context
