// The in-memory notifier of the headless platform: it keeps what it is shown.
// A test knob makes it fail as a desktop without a notification service does.
//
// Thread-safety: every method locks the notifier's state.
#pragma once

#include <mutex>
#include <vector>

#include "framework/platform/notifier.h"

namespace vemo::platform {

class HeadlessNotifier : public Notifier {
 public:
  // Takes them all, or none while unavailable; `done` runs before show()
  // returns.
  void show(std::vector<Notification> notifications, Done done) override;

  void set_available(bool available);
  std::vector<Notification> shown() const;

 private:
  mutable std::mutex mutex_;  // guards everything below
  bool available_ = true;
  std::vector<Notification> shown_;
};

}  // namespace vemo::platform
