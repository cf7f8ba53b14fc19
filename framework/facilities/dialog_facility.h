// The dialog facility. No page of the application asks for a native dialog,
// so it offers no command; every call is answered "Command … not found".
#pragma once

#include "framework/facilities/facility.h"

namespace vemo::facilities {

class DialogFacility : public Facility {
 public:
  std::string_view name() const override { return "dialog"; }
  ipc::CommandTable commands() override { return {}; }
};

}  // namespace vemo::facilities
