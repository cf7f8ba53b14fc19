/*
 * Computes a 128-bit SipHash with caller-chosen round counts. The key is mixed into four fixed
 * state words, and each full 8-byte little-endian word is absorbed. One final word holding the
 * tail bytes and the length comes next, and two finalisation passes each fold the state into one
 * half of the result.
 */
#include "framework/context/siphash.h"

#include <bit>
#include <cstddef>

namespace vemo::context {
namespace {

std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  // Byte 0 ends up lowest whatever the host byte order, so hashes agree across platforms.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

struct SipState {
  std::uint64_t v0, v1, v2, v3;

  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  void rounds(int n) {
    for (int i = 0; i < n; ++i) round();
  }
  // A message word goes into v3 before the rounds and into v0 after them.
  void absorb(std::uint64_t m, int n) {
    v3 ^= m;
    rounds(n);
    v0 ^= m;
  }
  std::uint64_t fold() const { return v0 ^ v1 ^ v2 ^ v3; }
};

}  // namespace

SipHash128 siphash128(int compression_rounds, int finalization_rounds, std::uint64_t k0,
                      std::uint64_t k1, std::span<const std::uint8_t> data) {
  SipState s{0x736f6d6570736575ULL ^ k0, 0x646f72616e646f6dULL ^ k1, 0x6c7967656e657261ULL ^ k0,
             0x7465646279746573ULL ^ k1};
  s.v1 ^= 0xee;

  const std::size_t full = data.size() / 8 * 8;
  for (std::size_t i = 0; i < full; i += 8)
    s.absorb(load_le64(data.data() + i), compression_rounds);

  // Last word: the remaining bytes, with the length's low byte on top.
  std::uint64_t last = static_cast<std::uint64_t>(data.size() & 0xff) << 56;
  // For an 11-byte input full is 8, so bytes 8 to 10 fill the low three bytes beneath 11 << 56.
  for (std::size_t i = full; i < data.size(); ++i) {
    last |= static_cast<std::uint64_t>(data[i]) << (8 * (i - full));
  }
  s.absorb(last, compression_rounds);

  SipHash128 out;
  // The two halves come from separate finalisation passes, each started by a different constant
  // xored into the state.
  s.v2 ^= 0xee;
  s.rounds(finalization_rounds);
  out.lo = s.fold();
  s.v1 ^= 0xdd;
  s.rounds(finalization_rounds);
  out.hi = s.fold();
  return out;
}

}  // namespace vemo::context
