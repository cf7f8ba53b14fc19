// The index function of the packaged-content maps: SipHash-1-3 (128-bit form,
// k0 = 0, k1 = the map's key) split into a bucket selector and two mixers, and
// one displacement pair per bucket. The generator and the lookup share it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "framework/context/content_table.h"

namespace vemo::context {

struct PerfectHashParts {
  std::uint32_t g;   // selects the displacement pair
  std::uint32_t f1;  // multiplied by d1
  std::uint32_t f2;  // added to d2
};

PerfectHashParts perfect_hash_parts(std::uint64_t map_key, std::string_view text);

// Slot of a key in a table of `entry_count` entries (entry_count > 0).
inline std::size_t perfect_hash_slot(const PerfectHashParts& h, const Displacement& d,
                                     std::size_t entry_count) {
  const std::uint32_t mixed = d.d2 + h.f1 * d.d1 + h.f2;  // wraps at 32 bits
  return static_cast<std::size_t>(mixed % entry_count);
}

inline std::string_view perfect_hash_key_of(const ContentEntry& e) { return e.path_view(); }
inline std::string_view perfect_hash_key_of(const PageHashEntry& e) { return e.path; }

// The entry stored under `key`, or nullptr. One hash, at most one comparison
// (by length and bytes, so keys with NUL bytes compare correctly).
template <typename Entry>
const Entry* perfect_hash_find(const PerfectHashMap<Entry>& map, std::string_view key) {
  if (map.displacements.empty() || map.entries.empty()) return nullptr;
  const PerfectHashParts h = perfect_hash_parts(map.key, key);
  const Displacement& d = map.displacements[h.g % map.displacements.size()];
  const Entry& e = map.entries[perfect_hash_slot(h, d, map.entries.size())];
  return perfect_hash_key_of(e) == key ? &e : nullptr;
}

}  // namespace vemo::context
