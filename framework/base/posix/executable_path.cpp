#include "framework/base/posix/executable_path.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <vector>

#include "framework/base/posix/os_error.h"

namespace vemo::posix {

Result<std::string> running_executable_path() {
  std::vector<char> buffer(PATH_MAX + 1);
  const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  if (n < 0) return make_error(last_os_error_text());
  if (n == 0) return make_error(os_error_text(ENOENT));
  return std::string(buffer.data(), static_cast<std::size_t>(n));
}

}  // namespace vemo::posix
