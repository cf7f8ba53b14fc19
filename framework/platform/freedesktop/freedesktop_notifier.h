// The notifications of freedesktop desktops: the notification service on the
// session bus (libnotify).
#pragma once

#include "framework/platform/notifier.h"

namespace vemo::platform {

// Thread-safe: the calls into libnotify, which is process-wide, are
// serialised by one process-wide lock.
class FreedesktopNotifier : public Notifier {
 public:
  Status show(const Notification& notification) override;
};

}  // namespace vemo::platform
