// The file facility of pages. Its scope is empty, so every path is refused;
// the packaged pages use the application's own file commands instead.
// Stateless; safe from any thread.
#pragma once

#include "framework/facilities/facility.h"

namespace vemo::facilities {

class FsFacility : public Facility {
 public:
  std::string_view name() const override { return "fs"; }
  ipc::CommandTable commands() override;
};

}  // namespace vemo::facilities
