// Creates a folder and every missing folder above it, like `mkdir -p`.
// Folders that exist already are accepted and keep their mode. Safe from any
// thread; two threads creating the same folders both succeed.
#pragma once

#include <sys/types.h>

#include <string>

#include "framework/base/result.h"

namespace vemo::posix {

// Each folder made gets `mode` less the umask. The error text is the failing
// step's system error, "<message> (os error N)"; a file in the place of the
// folder itself is "File exists".
Status make_directories(const std::string& path, mode_t mode = 0777);

}  // namespace vemo::posix
