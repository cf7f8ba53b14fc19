/*
 * Keeps every notification of a batch while available, and otherwise fails the whole batch,
 * calling done on the caller's thread before show returns.
 */
#include "framework/platform/headless/headless_notifier.h"

#include <utility>

namespace vemo::platform {

void HeadlessNotifier::show(std::vector<Notification> notifications, Done done) {
  Status outcome = ok_status();
  {
    std::lock_guard lock(mutex_);
    if (available_) {
      shown_.insert(shown_.end(), notifications.begin(), notifications.end());
    } else {
      outcome = make_error("no desktop notification service");
    }
  }
  // Called after the lock is released, so done may call back into the notifier.
  done(std::move(outcome));
}

void HeadlessNotifier::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

std::vector<Notification> HeadlessNotifier::shown() const {
  std::lock_guard lock(mutex_);
  return shown_;
}

}  // namespace vemo::platform
