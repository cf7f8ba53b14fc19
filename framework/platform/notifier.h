// The desktop's notifications, as the layers above the platform see them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "framework/base/result.h"

namespace vemo::platform {

struct Notification {
  std::string app_name;  // the application the desktop shows as the sender
  std::string title;
  std::string body;    // "" for none
  std::string icon;    // an icon name or file; "" for none
  bool sound = false;  // with the desktop's sound for a new message
};

// Thread-safe. show() never waits on the desktop's service: it hands the
// notifications over and returns.
class Notifier {
 public:
  // The outcome: ok once the desktop took every notification, else the first
  // error met.
  using Done = std::function<void(Status)>;

  virtual ~Notifier() = default;
  // Hands `notifications` to the desktop in order, stopping at the first that
  // none takes. `done` runs exactly once, on a thread of the notifier's or
  // before show() returns (a refusal known at once, or a notifier that never
  // waits).
  virtual void show(std::vector<Notification> notifications, Done done) = 0;
};

}  // namespace vemo::platform
