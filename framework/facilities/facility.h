// A host facility: the native side of one "plugin:<facility>|<command>" family.
#pragma once

#include <string>
#include <string_view>

#include "framework/ipc/command_call.h"

namespace vemo::facilities {

// handle() is called on the main thread for every admitted call of the
// facility; work that waits on the system goes to the asynchronous runtime and
// completes the call's reply from there.
class Facility {
 public:
  virtual ~Facility() = default;

  // The facility's name in command keys and permission sets ("store", "deep-link").
  virtual std::string_view name() const = 0;

  // Takes over one admitted call of "plugin:<name>|<command>". Returns false,
  // leaving the call untouched, when the facility has no such command; the host
  // then answers "Command {} not found".
  virtual bool handle(const std::string& command, ipc::CommandCall& call) = 0;
};

}  // namespace vemo::facilities
