#include "framework/platform/freedesktop/freedesktop_notifier.h"

#include <libnotify/notify.h>

#include <mutex>
#include <string>

#include "framework/platform/freedesktop/session_bus.h"

namespace vemo::platform {
namespace {

// libnotify keeps one connection for the process.
std::mutex& notify_mutex() {
  static std::mutex m;
  return m;
}

}  // namespace

Status FreedesktopNotifier::show(const Notification& n) {
  if (!session_bus_configured()) {
    return make_error("no desktop notification service: the session bus is not available");
  }
  std::lock_guard lock(notify_mutex());
  if (!notify_is_initted() && !notify_init(n.app_name.c_str())) {
    return make_error("the desktop notification service cannot be reached");
  }
  NotifyNotification* note =
      notify_notification_new(n.title.c_str(), n.body.empty() ? nullptr : n.body.c_str(),
                              n.icon.empty() ? nullptr : n.icon.c_str());
  if (n.sound) {
    notify_notification_set_hint(note, "sound-name", g_variant_new_string("message-new-instant"));
  }
  GError* error = nullptr;
  gboolean shown = notify_notification_show(note, &error);
  g_object_unref(note);
  if (!shown || error) {
    std::string why = error ? error->message : "the notification was not shown";
    if (error) g_error_free(error);
    return make_error("no desktop notification service: " + why);
  }
  return ok_status();
}

}  // namespace vemo::platform
