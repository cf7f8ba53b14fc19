// The notifications of freedesktop desktops: the notification service on the
// session bus (org.freedesktop.Notifications), called over GDBus.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

#include "framework/platform/notifier.h"

namespace vemo::platform {

// Thread-safe. The bus calls are made by a thread of the notifier's own, with
// a main context of its own that holds the connection; show() only queues.
// A service that never answers costs each notification its time limit and
// keeps it in the queue until then; past the queue's bound show() refuses at
// once.
class FreedesktopNotifier : public Notifier {
 public:
  struct Limits {
    // How long one notification may wait for the service's answer, from the
    // moment it is handed over or its turn in its batch comes.
    std::chrono::milliseconds time_limit{5000};
    // Notifications handed over and not yet answered.
    std::size_t queue = 16;
  };

  FreedesktopNotifier();
  explicit FreedesktopNotifier(Limits limits);
  ~FreedesktopNotifier() override;  // fails what is still queued, then joins the thread
  FreedesktopNotifier(const FreedesktopNotifier&) = delete;
  FreedesktopNotifier& operator=(const FreedesktopNotifier&) = delete;

  void show(std::vector<Notification> notifications, Done done) override;

  struct Service;

 private:
  std::unique_ptr<Service> service_;
};

}  // namespace vemo::platform
