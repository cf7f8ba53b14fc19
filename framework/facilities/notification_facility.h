// Desktop notifications over the session's notification service (libnotify).
// Permission is always granted on this platform. A missing service is an
// error the page receives. Thread-safe: the commands run on the main thread,
// D-Bus calls on the spawner's workers, serialised by one process-wide lock.
#pragma once

#include <string>

#include "framework/facilities/facility.h"
#include "framework/facilities/spawner.h"
#include "framework/ipc/command_call.h"

namespace vemo::facilities {

class NotificationFacility : public Facility {
 public:
  NotificationFacility(std::string app_name, Spawner spawn)
      : app_name_(std::move(app_name)), spawn_(std::move(spawn)) {}

  std::string_view name() const override { return "notification"; }
  ipc::CommandTable commands() override;

 private:
  std::string app_name_;
  Spawner spawn_;
};

}  // namespace vemo::facilities
