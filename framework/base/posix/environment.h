// Reading the process environment. Safe from any thread as long as nothing
// changes the environment meanwhile: the host sets variables only before its
// threads start.
#pragma once

#include <cstdlib>
#include <string>

namespace vemo::posix {

// The value of the variable `name`, "" when it is unset.
inline std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace vemo::posix
