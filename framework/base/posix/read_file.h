// Reading a whole file. Only regular files are read: opening a FIFO could wait
// for a writer forever and a device could be read forever. Safe from any
// thread.
#pragma once

#include <cstddef>
#include <limits>
#include <optional>
#include <string>

#include "framework/base/result.h"

namespace vemo::posix {

inline constexpr std::size_t kNoSizeLimit = std::numeric_limits<std::size_t>::max();

// The whole content of the regular file at `path`. The error text is the
// system's, "<message> (os error N)"; a folder is "Is a directory", anything
// else that is not a regular file "not a regular file". A file of more than
// `max_bytes` (by its size, or by what a read finds while it grows) is not
// read into memory: "the file is larger than <max_bytes> bytes".
Result<std::string> read_file(const std::string& path, std::size_t max_bytes = kNoSizeLimit);

// The first `max_bytes` of the regular file at `path` (all of a shorter one),
// read without taking the rest; the errors of read_file.
Result<std::string> read_file_start(const std::string& path, std::size_t max_bytes);

// The same as read_file, with a missing file answered as nullopt rather than an error.
Result<std::optional<std::string>> read_file_if_exists(const std::string& path,
                                                       std::size_t max_bytes = kNoSizeLimit);

}  // namespace vemo::posix
