#include "framework/context/packaged_content.h"

#include <brotli/decode.h>
#include <spdlog/spdlog.h>

#include "framework/context/perfect_hash.h"

namespace vemo::context {
namespace {

// Decodes one complete Brotli stream in one call into a buffer of the size the
// table records. A stream that is cut short, malformed, or that decodes to
// fewer or more bytes than recorded gives nothing; the partial output is
// dropped.
std::optional<ByteBuffer> decode_brotli_stream(const ContentEntry& e) {
  const std::size_t expected = static_cast<std::size_t>(e.decoded_length);
  ByteBuffer out(expected);
  // The decoder wants somewhere to write even when nothing is expected; a
  // byte it may not use keeps an overlong stream from going unnoticed.
  std::uint8_t none = 0;
  std::uint8_t* target = expected == 0 ? &none : out.data();
  std::size_t size = expected;
  const BrotliDecoderResult r =
      BrotliDecoderDecompress(static_cast<std::size_t>(e.stream_length), e.stream, &size, target);
  if (r == BROTLI_DECODER_RESULT_SUCCESS && size == expected) return out;
  // One-shot decoding does not tell a damaged stream from one of the wrong
  // length; either way the table is not what the build wrote.
  spdlog::error("packaged file {} does not decode to its recorded {} bytes", e.path_view(),
                expected);
  return std::nullopt;
}

}  // namespace

std::optional<ByteBuffer> PackagedContent::get_file(std::string_view key) const {
  const ContentEntry* e = perfect_hash_find(table_.files, key);
  if (e == nullptr) return std::nullopt;
  return decode_brotli_stream(*e);
}

std::optional<std::size_t> PackagedContent::decoded_size(std::string_view key) const {
  const ContentEntry* e = perfect_hash_find(table_.files, key);
  if (e == nullptr) return std::nullopt;
  return static_cast<std::size_t>(e->decoded_length);
}

std::vector<PackagedFile> PackagedContent::list_files() const {
  std::vector<PackagedFile> files;
  files.reserve(table_.files.entries.size());
  for (const ContentEntry& e : table_.files.entries)
    files.push_back({e.path_view(), e.stream_bytes()});
  return files;
}

std::vector<ScriptHash> PackagedContent::page_hashes(std::string_view page_key) const {
  std::vector<ScriptHash> hashes(table_.script_hashes.begin(), table_.script_hashes.end());
  if (const PageHashEntry* page = perfect_hash_find(table_.page_hashes, page_key)) {
    hashes.insert(hashes.end(), page->hashes.begin(), page->hashes.end());
  }
  return hashes;
}

}  // namespace vemo::context
