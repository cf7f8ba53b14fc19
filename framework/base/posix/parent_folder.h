// The folder part of a path, by its text alone (nothing is resolved): "." for
// a bare name, "/" for a name at the root. Pure; safe from any thread.
#pragma once

#include <string>

namespace vemo::posix {

inline std::string parent_folder(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace vemo::posix
