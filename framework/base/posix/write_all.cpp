/*
 * Writes a whole buffer to a descriptor and loops on short and interrupted writes. The deadline
 * overload waits for room through wait_ready before each attempt and returns wait_ready's error
 * once the deadline has passed. Both overloads turn any other failure into the system's error
 * text, and the unwritten tail stays unsent.
 */
#include "framework/base/posix/write_all.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "framework/base/posix/os_error.h"
#include "framework/base/posix/wait_ready.h"

namespace vemo::posix {

Status write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return make_error(last_os_error_text());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

Status write_all(int fd, std::string_view data, std::chrono::steady_clock::time_point deadline) {
  // This starts as a socket so that MSG_NOSIGNAL applies. The first ENOTSOCK switches the call to
  // write(2) for the rest of the buffer, and that retry waits for readiness again.
  bool socket = true;  // until send(2) says otherwise
  while (!data.empty()) {
    if (Status ready = wait_ready(fd, POLLOUT, deadline); !ready) return ready;
    // MSG_DONTWAIT: a blocking socket with room for only part of `data` would
    // otherwise hold the call past the deadline.
    const ssize_t n = socket ? ::send(fd, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT)
                             : ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == ENOTSOCK && socket) {
        socket = false;
        continue;
      }
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return make_error(last_os_error_text());
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return ok_status();
}

}  // namespace vemo::posix
