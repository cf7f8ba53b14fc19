#include "framework/context/perfect_hash.h"

#include "framework/context/siphash.h"

namespace vemo::context {

PerfectHashParts perfect_hash_parts(std::uint64_t map_key, std::string_view text) {
  const SipHash128 h = siphash13_128(0, map_key, text);
  return {static_cast<std::uint32_t>(h.lo >> 32), static_cast<std::uint32_t>(h.lo),
          static_cast<std::uint32_t>(h.hi)};
}

}  // namespace vemo::context
