// A semantic version: major.minor.patch with optional pre-release and build
// parts, parsed from and printed to its text form ("0.5.417", "1.0.0-rc.1+b7").
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"

namespace vemo::context {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty when absent
  std::vector<std::string> build;        // dot-separated identifiers, empty when absent

  // Strict form: no leading "v", no spaces, no leading zeros in numbers.
  static Result<SemVer> parse(std::string_view text);
  std::string to_string() const;

  bool operator==(const SemVer&) const = default;
  // Precedence order; build metadata does not take part.
  std::strong_ordering precedence(const SemVer& other) const;
};

}  // namespace vemo::context
