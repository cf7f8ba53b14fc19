// The one form of an operating-system error inside an error text:
// "<system message> (os error <code>)". The message is the system's English
// wording whatever the locale, so a text means the same on every machine.
// Safe from any thread.
#pragma once

#include <string>

namespace vemo::posix {

std::string os_error_text(int error_code);

// os_error_text(errno), read at the call.
std::string last_os_error_text();

}  // namespace vemo::posix
