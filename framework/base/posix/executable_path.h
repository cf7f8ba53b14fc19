// The path of the running executable, as the kernel names it. Once the file
// has been replaced on disk this names the old, deleted image, so whoever
// needs the installed path resolves it at start. Safe from any thread.
#pragma once

#include <string>

#include "framework/base/result.h"

namespace vemo::posix {

// The error text is the system's, "<message> (os error N)".
Result<std::string> running_executable_path();

// The same, for a program that may have been started from an image that was
// replaced on disk since: the kernel then adds " (deleted)" to the name, and
// the installed file is the one under the name without it.
Result<std::string> installed_executable_path();

}  // namespace vemo::posix
