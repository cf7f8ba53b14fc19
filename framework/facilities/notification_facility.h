// Desktop notifications through the platform's notifier. Permission is
// always granted on this platform. A missing service is an error the page
// receives. Thread-safe: the commands run on the main thread and hand the
// notifications to the notifier, which answers them from a thread of its own.
#pragma once

#include <memory>
#include <string>

#include "framework/facilities/facility.h"
#include "framework/ipc/command_call.h"
#include "framework/platform/notifier.h"

namespace vemo::facilities {

class NotificationFacility : public Facility {
 public:
  // Without a notifier every notification is an error.
  NotificationFacility(std::string app_name, std::shared_ptr<platform::Notifier> notifier)
      : app_name_(std::move(app_name)), notifier_(std::move(notifier)) {}

  std::string_view name() const override { return "notification"; }
  ipc::CommandTable commands() override;

 private:
  std::string app_name_;
  std::shared_ptr<platform::Notifier> notifier_;
};

}  // namespace vemo::facilities
