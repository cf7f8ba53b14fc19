// The desktop's notifications, as the layers above the platform see them.
#pragma once

#include <string>

#include "framework/base/result.h"

namespace vemo::platform {

struct Notification {
  std::string app_name;  // the application the desktop shows as the sender
  std::string title;
  std::string body;    // "" for none
  std::string icon;    // an icon name or file; "" for none
  bool sound = false;  // with the desktop's sound for a new message
};

// Thread-safe; show() may block on the desktop's service, so callers run it
// on a worker.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Hands one notification to the desktop; an error when none takes it.
  virtual Status show(const Notification& notification) = 0;
};

}  // namespace vemo::platform
