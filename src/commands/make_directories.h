// Creates a folder and every missing folder above it, like `mkdir -p`.
// Folders that exist already are accepted. Safe from any thread.
#pragma once

#include <string>

#include "framework/base/result.h"

namespace vemo::app::local {

// The error text is the failing step's system error, "<message> (os error N)".
Status make_directories(const std::string& path);

}  // namespace vemo::app::local
