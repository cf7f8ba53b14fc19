#include "framework/base/posix/write_all.h"

#include <unistd.h>

#include <cerrno>

#include "framework/base/posix/os_error.h"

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

}  // namespace vemo::posix
