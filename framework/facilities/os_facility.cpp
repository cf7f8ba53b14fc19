#include "framework/facilities/os_facility.h"

#include <cstdlib>
#include <sys/utsname.h>
#include <nlohmann/json.hpp>

namespace vemo::facilities {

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
  tag = tag.substr(0, tag.find_first_of(".@"));  // drop the codeset and modifier
  if (tag.empty() || tag == "C" || tag == "POSIX") return std::nullopt;
  for (char& c : tag) {
    if (c == '_') c = '-';
  }
  return tag;
}

bool OsFacility::handle(const std::string& command, ipc::CommandCall& call) {
  struct utsname u {};
  ::uname(&u);
  if (command == "arch") call.reply.resolve(u.machine);
  else if (command == "exe_extension") call.reply.resolve("");
  else if (command == "family") call.reply.resolve("unix");
  else if (command == "os_type" || command == "platform") call.reply.resolve("linux");
  else if (command == "version") call.reply.resolve(u.release);
  else if (command == "locale") {
    auto tag = user_locale_tag();
    call.reply.resolve(tag ? ipc::Json(*tag) : ipc::Json(nullptr));
  } else {
    return false;
  }
  return true;
}

}  // namespace vemo::facilities
