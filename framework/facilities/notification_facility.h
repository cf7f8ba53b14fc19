// Desktop notifications through the platform's notifier. Permission is
// always granted on this platform. A missing service is an error the page
// receives. Thread-safe: notify, show and batch are tasks (the host runs them
// on one ordered worker) that hand the notifications to the notifier, which
// answers them from a thread of its own; the permission commands run on the
// main thread.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "framework/facilities/facility.h"
#include "framework/ipc/command_call.h"
#include "framework/platform/notifier.h"

namespace vemo::facilities {

class NotificationFacility : public Facility {
 public:
  // Without a notifier every notification is an error.
  NotificationFacility(std::string app_name, std::shared_ptr<platform::Notifier> notifier);
  ~NotificationFacility() override;

  // The longest texts one notification takes, in bytes; a longer one is
  // refused before it is copied. A desktop shows a line of title and a few
  // lines of body; the icon is an icon name or a file's path.
  static constexpr std::size_t kMaxTitleBytes = 4096;
  static constexpr std::size_t kMaxBodyBytes = 65536;
  static constexpr std::size_t kMaxIconBytes = 4096;

  std::string_view name() const override { return "notification"; }
  ipc::CommandTable commands() override;

 private:
  std::string app_name_;
  std::shared_ptr<platform::Notifier> notifier_;
  // Shared with the notifier's answers, which may come after the facility went.
  struct Refusals;
  std::shared_ptr<Refusals> refusals_;
};

}  // namespace vemo::facilities
