// A host facility: the native side of one "plugin:<facility>|<command>" family.
#pragma once

#include <string>
#include <string_view>

#include "framework/ipc/command_call.h"
#include "framework/ipc/command_table.h"

namespace vemo::facilities {

// The bodies of a facility's table run on the main thread for every admitted
// call of the facility; work that waits on the system goes to the
// asynchronous runtime and completes the call's reply from there.
class Facility {
 public:
  virtual ~Facility() = default;

  // The facility's name in command keys and permission sets ("store", "deep-link").
  virtual std::string_view name() const = 0;

  // The commands of "plugin:<name>|<command>", by bare command name. The host
  // asks once, when the facility is added; a command the table lacks is
  // answered "Command {} not found". Entries may refer to the facility: the
  // facility outlives every runner built from its table.
  virtual ipc::CommandTable commands() = 0;
};

}  // namespace vemo::facilities
