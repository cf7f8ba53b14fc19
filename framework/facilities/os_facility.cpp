/*
 * Answers the page's os commands. The architecture and kernel release come from uname at each
 * call, the family, type, platform and executable extension are fixed strings, and the locale is a
 * tag built from the environment.
 */
#include "framework/facilities/os_facility.h"

#include <sys/utsname.h>
#include <cstdlib>
#include <nlohmann/json.hpp>

namespace vemo::facilities {

// Takes the first of LC_ALL, LC_MESSAGES and LANG that is set and non-empty, so an empty LC_ALL
// falls through. "de_DE.UTF-8@euro" becomes "de_DE" and then "de-DE".
std::optional<std::string> user_locale_tag() {
  const char* value = nullptr;
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* v = std::getenv(name);
    if (v && *v) {
      value = v;
      break;
    }
  }
  if (!value) return std::nullopt;
  std::string tag = value;
  // With neither '.' nor '@' present, find_first_of gives npos and substr keeps the whole value.
  tag = tag.substr(0, tag.find_first_of(".@"));  // drop the codeset and modifier
  if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

ipc::CommandTable OsFacility::commands() {
  // Asked at each call: the answer is the running kernel's.
  auto running_system = [] {
    struct utsname u {};
    ::uname(&u);
    return u;
  };
  auto fixed = [](const char* text) -> ipc::CommandBody {
    return [text](ipc::CommandCall& call, ipc::Args&) { call.reply.resolve(text); };
  };
  return {
      {.name = "arch",
       .args = {},
       .body = [running_system](ipc::CommandCall& call,
                                ipc::Args&) { call.reply.resolve(running_system().machine); }},
      {.name = "exe_extension", .args = {}, .body = fixed("")},
      {.name = "family", .args = {}, .body = fixed("unix")},
      {.name = "os_type", .args = {}, .body = fixed("linux")},
      {.name = "platform", .args = {}, .body = fixed("linux")},
      {.name = "version",
       .args = {},
       .body = [running_system](ipc::CommandCall& call,
                                ipc::Args&) { call.reply.resolve(running_system().release); }},
      {.name = "locale",
       .args = {},
       .body =
           [](ipc::CommandCall& call, ipc::Args&) {
             auto tag = user_locale_tag();
             // A missing or "C"/"POSIX" locale reaches the page as null, not as an empty string.
             call.reply.resolve(tag ? ipc::Json(*tag) : ipc::Json(nullptr));
           }},
  };
}

}  // namespace vemo::facilities
