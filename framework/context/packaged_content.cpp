#include "framework/context/packaged_content.h"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "framework/context/perfect_hash.h"

namespace vemo::context {
namespace {

constexpr std::size_t kStagingSize = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

// Decodes one complete Brotli stream, 4,096 bytes at a time on both sides: the
// decoder reads the stored stream in 4,096-byte windows and its output is taken
// in pieces of at most 4,096 bytes straight into the result, so a byte is
// copied no more often than by a one-shot decode. Nothing for a stream that
// is truncated or malformed; the partial output is dropped.
std::optional<std::vector<std::uint8_t>> decode_brotli_stream(
    std::span<const std::uint8_t> stream) {
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  out.reserve(stream.size());

  std::size_t consumed = 0;
  std::size_t avail_in = 0;
  const std::uint8_t* next_in = stream.data();
  for (;;) {
    if (avail_in == 0 && consumed < stream.size()) {
      const std::size_t n = std::min(kStagingSize, stream.size() - consumed);
      next_in = stream.data() + consumed;
      consumed += n;
      avail_in = n;
    }
    std::size_t avail_out = 0;
    const BrotliDecoderResult r = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in,
                                                                &avail_out, nullptr, nullptr);
    while (BrotliDecoderHasMoreOutput(decoder.get())) {
      std::size_t size = kStagingSize;
      const std::uint8_t* chunk = BrotliDecoderTakeOutput(decoder.get(), &size);
      out.insert(out.end(), chunk, chunk + size);
    }
    switch (r) {
      case BROTLI_DECODER_RESULT_SUCCESS: return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (consumed == stream.size()) return std::nullopt;  // cut short
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default: return std::nullopt;
    }
  }
}

}  // namespace

std::optional<std::vector<std::uint8_t>> PackagedContent::get_file(std::string_view key) const {
  const ContentEntry* e = perfect_hash_find(table_.files, key);
  if (e == nullptr) return std::nullopt;
  return decode_brotli_stream(e->stream_bytes());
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
