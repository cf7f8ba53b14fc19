// The static form of the packaged web content: plain data that the build
// generates (tools/ctxgen) and PackagedContent reads. Nothing here allocates;
// every pointer refers to constant data of the program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vemo::context {

// One packaged file: five 64-bit words (path, path length, stream, stream
// length, and the length of the file itself, which its stream must decode to).
struct ContentEntry {
  const char* path;
  std::uint64_t path_length;
  const std::uint8_t* stream;
  std::uint64_t stream_length;
  std::uint64_t decoded_length;

  std::string_view path_view() const { return {path, static_cast<std::size_t>(path_length)}; }
  std::span<const std::uint8_t> stream_bytes() const {
    return {stream, static_cast<std::size_t>(stream_length)};
  }
};

// One displacement pair of a hash-and-displace perfect hash.
struct Displacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

enum class ScriptHashKind : std::uint8_t { kScript, kStyle };

// A content-security-policy source hash such as 'sha256-...'.
struct ScriptHash {
  ScriptHashKind kind;
  std::string_view text;
};

// The per-page map's value: an HTML page's path and its own hashes.
struct PageHashEntry {
  std::string_view path;
  std::span<const ScriptHash> hashes;
};

// A perfect-hash map: `entries[i]` sits at the index its own key hashes to.
template <typename Entry>
struct PerfectHashMap {
  std::uint64_t key = 0;
  std::span<const Displacement> displacements;
  std::span<const Entry> entries;
};

using ContentMap = PerfectHashMap<ContentEntry>;
using PageHashMap = PerfectHashMap<PageHashEntry>;

struct ContentTable {
  ContentMap files;
  std::span<const ScriptHash> script_hashes;
  PageHashMap page_hashes;
};

}  // namespace vemo::context
