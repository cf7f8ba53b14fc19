/*
 * Waits with poll until the descriptor reports one of `events` or the deadline passes, starting
 * again with the time left after each interruption by a signal.
 */
#include "framework/base/posix/wait_ready.h"

#include <poll.h>

#include <cerrno>

#include "framework/base/posix/os_error.h"

namespace vemo::posix {

Status wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // The cast rounds down, so under 1 ms left already counts as a timeout, and a poll that
    // returns 0 ends here on the next turn.
    if (left.count() <= 0) return make_error(os_error_text(ETIMEDOUT));
    pollfd p{fd, events, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left.count()));
    // Any ready event ends the wait, including error and hang-up states poll reports on its own.
    if (r > 0) return ok_status();
    if (r < 0 && errno != EINTR) return make_error(last_os_error_text());
  }
}

}  // namespace vemo::posix
