// Waiting for a descriptor to become readable or writable, up to a point in
// time. Safe from any thread.
#pragma once

#include <chrono>

#include "framework/base/result.h"

namespace vemo::posix {

// Waits until poll(2) reports any of `events` (POLLIN, POLLOUT), or an error
// or hang-up, on `fd`. A signal does not end the wait early. Once `deadline`
// has passed the error is ETIMEDOUT's, even if the descriptor is ready; other
// errors are poll's, "<message> (os error N)".
Status wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline);

}  // namespace vemo::posix
