// The one form of an operating-system error inside a rejection text:
// "<system message> (os error <code>)".
#pragma once

#include <string>

namespace vemo::app::local {

std::string os_error_text(int error_code);

// os_error_text(errno), read at the call.
std::string last_os_error_text();

}  // namespace vemo::app::local
