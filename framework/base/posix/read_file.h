// Reading a whole file. Only regular files are read: opening a FIFO could wait
// for a writer forever and a device could be read forever. Safe from any
// thread.
#pragma once

#include <optional>
#include <string>

#include "framework/base/result.h"

namespace vemo::posix {

// The whole content of the regular file at `path`. The error text is the
// system's, "<message> (os error N)"; a folder is "Is a directory", anything
// else that is not a regular file "not a regular file".
Result<std::string> read_file(const std::string& path);

// The same, with a missing file answered as nullopt rather than an error.
Result<std::optional<std::string>> read_file_if_exists(const std::string& path);

}  // namespace vemo::posix
