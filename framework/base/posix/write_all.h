// Writing a whole buffer to a descriptor: write(2) may take only part of it,
// and a signal may interrupt it before anything is written. Safe from any
// thread; writes to one descriptor from several threads are not ordered.
#pragma once

#include <string_view>

#include "framework/base/result.h"

namespace vemo::posix {

// Writes all of `data`, retrying short and interrupted writes. The error text
// is the system's, "<message> (os error N)"; part of `data` may be written.
Status write_all(int fd, std::string_view data);

}  // namespace vemo::posix
