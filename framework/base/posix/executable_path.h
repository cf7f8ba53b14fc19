// The path of the running executable, as the kernel names it. Once the file
// has been replaced on disk this names the old, deleted image, so whoever
// needs the installed path resolves it at start. Safe from any thread.
#pragma once

#include <string>

#include "framework/base/result.h"

namespace vemo::posix {

// The error text is the system's, "<message> (os error N)".
Result<std::string> running_executable_path();

}  // namespace vemo::posix
