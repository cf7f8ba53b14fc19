#include "src/commands/os_error.h"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace vemo::app::local {

std::string os_error_text(int error_code) {
  // strerrordesc_np is locale-independent and thread-safe; unknown codes get
  // the same wording strerror gives them.
  const char* message = ::strerrordesc_np(error_code);
  if (message == nullptr) return fmt::format("Unknown error {} (os error {})", error_code, error_code);
  return fmt::format("{} (os error {})", message, error_code);
}

std::string last_os_error_text() { return os_error_text(errno); }

}  // namespace vemo::app::local
