// Writing a whole buffer to a descriptor: write(2) may take only part of it,
// and a signal may interrupt it before anything is written. Safe from any
// thread; writes to one descriptor from several threads are not ordered.
#pragma once

#include <chrono>
#include <string_view>

#include "framework/base/result.h"

namespace vemo::posix {

// Writes all of `data`, retrying short and interrupted writes. The error text
// is the system's, "<message> (os error N)"; part of `data` may be written.
Status write_all(int fd, std::string_view data);

// The same for a socket, which may be non-blocking, to a peer that may stop
// reading or go away: before each write it waits for room until `deadline`
// (past it the error is ETIMEDOUT's), and a peer that has closed its end is an
// EPIPE error rather than a SIGPIPE. A descriptor that is not a socket is
// written with write(2): a pipe without a reader raises SIGPIPE as usual, and
// only a non-blocking one keeps to the deadline.
Status write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline);

}  // namespace vemo::posix
