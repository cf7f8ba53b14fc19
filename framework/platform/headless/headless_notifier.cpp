#include "framework/platform/headless/headless_notifier.h"

namespace vemo::platform {

Status HeadlessNotifier::show(const Notification& notification) {
  std::lock_guard lock(mutex_);
  if (!available_) return make_error("no desktop notification service");
  shown_.push_back(notification);
  return ok_status();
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
