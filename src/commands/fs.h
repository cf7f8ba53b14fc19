// The local file commands of the page: read_local_file, write_local_file,
// list_directory, file_exists, watch_directory (tasks on worker threads) and
// get_home_dir (main thread). They keep no state between calls.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "framework/ipc/command_table.h"

namespace vemo::app {

using ipc::Json;

// The largest file read_local_file reads, 32 MiB: the reply is built whole in
// memory, escaped as JSON (a control byte grows to six), and the page holds
// it again. A larger file is refused with "the file is larger than ... bytes".
inline constexpr std::size_t kLocalFileReadLimit = 32 * 1024 * 1024;

// The most write_local_file writes, the same 32 MiB: what it writes can be
// read back whole.
inline constexpr std::size_t kLocalFileWriteLimit = kLocalFileReadLimit;

// The longest path a file command takes: the system's 4 KiB, written as a
// raw_path text (each byte of an ill-formed sequence takes three).
inline constexpr std::size_t kLocalPathLimit = 3 * 4096;

// The most entries list_directory answers; a larger folder is refused with
// "Failed to read directory <path>: the folder holds more than ... entries".
inline constexpr std::size_t kListDirectoryLimit = 100000;

// One entry of a folder listing.
struct LocalFileEntry {
  std::string name;
  std::string path;
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;  // Unix seconds; none before 1970
  // Only where the path is not UTF-8, so `path` lost bytes: the path as a
  // text the commands take back byte for byte (each byte of an ill-formed
  // sequence as NUL and two hex digits). Listed last, as "raw_path".
  std::optional<std::string> raw_path;
};

Json to_json(const LocalFileEntry& entry);

// list_directory's listing, refused once the folder holds more than
// `max_entries` (kListDirectoryLimit for the page), before it is sorted.
Result<Json> list_directory(const std::string& path, std::size_t max_entries);

// The six file entries.
ipc::CommandTable fs_commands();

}  // namespace vemo::app
