// Moves a file that cannot be used any more (damaged, say) out of the way,
// keeping it: renamed to "<path>.<tag>-<unix seconds>", with "-1", "-2", …
// added while that name is taken, never over an existing file. Safe from any
// thread; the caller keeps others from writing `path` meanwhile.
#pragma once

#include <cstdint>
#include <string>

#include "framework/base/result.h"

namespace vemo::posix {

// The new name; the error is the system's, "<message> (os error N)".
Result<std::string> move_aside(const std::string& path, const std::string& tag,
                               std::int64_t unix_seconds);

}  // namespace vemo::posix
