/*
 * Reports a session bus reachable when its address is set in the environment, or when a "bus"
 * entry exists in the runtime directory.
 */
#include "framework/platform/freedesktop/session_bus.h"

#include <sys/stat.h>

#include <string>

#include "framework/base/posix/environment.h"

namespace vemo::platform {

bool session_bus_configured() {
  if (!posix::env_or_empty("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  std::string runtime = posix::env_or_empty("XDG_RUNTIME_DIR");
  struct stat st {};
  // stat only checks that the path exists, so any kind of file there counts, and an unset runtime
  // directory is false before any stat.
  return !runtime.empty() && ::stat((runtime + "/bus").c_str(), &st) == 0;
}

}  // namespace vemo::platform
