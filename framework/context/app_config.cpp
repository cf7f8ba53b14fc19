#include "framework/context/app_config.h"

namespace vemo::context {

const JsonValue* AppConfig::facility_settings(std::string_view facility) const {
  const auto it = facilities.find(std::string(facility));
  return it == facilities.end() ? nullptr : &it->second;
}

const std::regex& shell_open_regex() {
  static const std::regex re(kShellOpenPattern.begin(), kShellOpenPattern.end(),
                             std::regex::ECMAScript | std::regex::optimize);
  return re;
}

bool shell_open_allowed(std::string_view target) {
  // The pattern's `.` stops at line breaks, so matching from the start (not the
  // whole text) is what it asks for.
  return std::regex_search(target.begin(), target.end(), shell_open_regex(),
                           std::regex_constants::match_continuous);
}

}  // namespace vemo::context
