// PackagedContent: the web application's files, packaged into the executable
// as Brotli streams behind a perfect-hash index (see content_table.h). Each
// entry records the size its file decodes to, so a file is decoded in one
// step into a buffer of exactly that size.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "framework/base/byte_buffer.h"
#include "framework/context/content_table.h"

namespace vemo::context {

// One packaged file as stored: its path and its Brotli stream, both borrowed
// from the static table.
struct PackagedFile {
  std::string_view path;
  std::span<const std::uint8_t> stream;
};

// Read-only after construction; any number of threads may call it at once.
class PackagedContent {
 public:
  // An empty table: every key is absent.
  PackagedContent() = default;
  explicit PackagedContent(const ContentTable& table) : table_(table) {}

  // The decoded bytes of the file stored under `key`, or nothing when the key
  // is absent, its stream does not decode completely, or it decodes to another
  // size than the entry records (logged as an error: the table is damaged).
  std::optional<ByteBuffer> get_file(std::string_view key) const;

  // The recorded decoded size of the file under `key`; nothing when absent.
  // Costs one lookup and decodes nothing.
  std::optional<std::size_t> decoded_size(std::string_view key) const;

  // Every entry in table order.
  std::vector<PackagedFile> list_files() const;

  // The script-hash list followed by the page's own hashes, if it has any.
  std::vector<ScriptHash> page_hashes(std::string_view page_key) const;

 private:
  ContentTable table_;
};

}  // namespace vemo::context
