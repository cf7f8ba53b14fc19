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
  // What the pattern asks, checked by hand: the regex engine matches `.+` by
  // recursion, one level a character, so a target of some ten thousand
  // characters ran the main thread out of stack. A scheme, a word character,
  // then any character but a line break (what `.` takes); the rest is free.
  std::string_view rest;
  bool known = false;
  for (std::string_view scheme : {"mailto:", "tel:", "http://", "https://"}) {
    if (target.starts_with(scheme)) {
      rest = target.substr(scheme.size());
      known = true;
      break;
    }
  }
  if (!known || rest.size() < 2) return false;
  const auto c = static_cast<unsigned char>(rest[0]);
  const bool word =
      (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  return word && rest[1] != '\n' && rest[1] != '\r';
}

}  // namespace vemo::context
