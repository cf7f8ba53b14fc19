/*
 * Checks siphash128 against a file of SipHash-2-4 reference hashes, skipping when the file is
 * absent. It also checks that the 1-3 wrapper changes only the round counts and takes its keys in
 * order.
 */
#include "framework/context/siphash.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace vemo::context {
namespace {

std::uint64_t le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The reference writes lo then hi, each little-endian.
std::string to_reference_hex(const SipHash128& h) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // For each half, the bytes go out lowest first, two hex digits per byte.
  for (std::uint64_t word : {h.lo, h.hi}) {
    for (int i = 0; i < 8; ++i) {
      const auto byte = static_cast<unsigned>((word >> (8 * i)) & 0xff);
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 15]);
    }
  }
  return out;
}

TEST(SipHashTest, MatchesPublishedSipHash24Vectors) {
  const std::string file = std::string(VEMO_SHARED_DIR) + "/testdata/siphash/siphash24-128.txt";
  std::ifstream in(file);
  if (!in) GTEST_SKIP() << "reference vectors not found at " << file;

  std::array<std::uint8_t, 16> key{};
  // Key bytes 0 to 15, read as two little-endian words.
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
  const std::uint64_t k0 = le64(key.data());
  const std::uint64_t k1 = le64(key.data() + 8);

  std::vector<std::uint8_t> message;
  std::string line;
  int checked = 0;
  // Each non-comment line is the expected hash of the current message; the byte appended
  // afterwards equals the old length, so message n holds bytes 0 to n-1.
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const SipHash128 h = siphash128(2, 4, k0, k1, message);
    EXPECT_EQ(to_reference_hex(h), line) << "message of " << message.size() << " bytes";
    message.push_back(static_cast<std::uint8_t>(message.size()));
    ++checked;
  }
  // Fewer lines would leave longer messages unchecked, and extra lines fail here.
  EXPECT_EQ(checked, 64) << "the reference file lists messages of 0 to 63 bytes";
}

TEST(SipHashTest, OneThreeIsTheSameCodeWithOtherRoundCounts) {
  const std::string text = "/index.html";
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()),
                                            text.size());
  const SipHash128 one_three = siphash13_128(0, 0x1234, text);
  EXPECT_EQ(one_three, siphash128(1, 3, 0, 0x1234, bytes));
  // The same input under 2-4 must differ, showing the round counts reach the computation.
  EXPECT_NE(one_three, siphash128(2, 4, 0, 0x1234, bytes));
  // The map key goes in as k1: another key gives another hash.
  EXPECT_NE(one_three, siphash13_128(0, 0x1235, text));
  EXPECT_NE(one_three, siphash13_128(0x1234, 0, text));
}

}  // namespace
}  // namespace vemo::context
