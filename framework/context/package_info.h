// What the package says about itself: name, version and texts. The version is
// the one page code is told; the host reports kHostVersion on its own account.
#pragma once

#include <string>
#include <string_view>

#include "framework/context/semver.h"

namespace vemo::context {

// The version the host reports of itself (system information, About entry).
inline constexpr std::string_view kHostVersion = "0.5.65";

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string_view authors;       // static data of the program
  std::string_view description;   // static data of the program
  std::string_view package_name;  // static data of the program
};

}  // namespace vemo::context
