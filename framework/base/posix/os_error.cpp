#include "framework/base/posix/os_error.h"

#include <cerrno>
#include <cstring>

namespace vemo::posix {

std::string os_error_text(int error_code) {
  // strerrordesc_np is locale-independent and thread-safe; unknown codes get
  // the same wording strerror gives them.
  const std::string code = std::to_string(error_code);
  const char* message = ::strerrordesc_np(error_code);
  if (message == nullptr) return "Unknown error " + code + " (os error " + code + ")";
  return std::string(message) + " (os error " + code + ")";
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace vemo::posix
