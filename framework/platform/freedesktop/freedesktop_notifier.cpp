#include "framework/platform/freedesktop/freedesktop_notifier.h"

#include <libnotify/notify.h>

#include <mutex>
#include <string>
#include <string_view>

#include "framework/platform/freedesktop/session_bus.h"

namespace vemo::platform {
namespace {

// libnotify keeps one connection for the process.
std::mutex& notify_mutex() {
  static std::mutex m;
  return m;
}

// Servers that announce "body-markup" read the body as markup; the body is
// text, so its markup characters go as entities to them and as they are to
// every other server.
bool server_reads_body_markup() {
  GList* caps = notify_get_server_caps();
  bool markup = false;
  for (GList* c = caps; c != nullptr; c = c->next) {
    if (std::string_view(static_cast<const char*>(c->data)) == "body-markup") markup = true;
  }
  g_list_free_full(caps, g_free);
  return markup;
}

}  // namespace

Status FreedesktopNotifier::show(const Notification& n) {
  if (!session_bus_configured()) {
    return make_error("no desktop notification service: the session bus is not available");
  }
  std::lock_guard lock(notify_mutex());
  std::string why;
  // libnotify keeps its connection to the service that answered first, and
  // without a main loop on the calling thread it never learns that the
  // service went away (a restart of the desktop's notification service): a
  // failed attempt starts afresh once.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) notify_uninit();
    if (!notify_is_initted() && !notify_init(n.app_name.c_str())) {
      return make_error("the desktop notification service cannot be reached");
    }
    std::string body = n.body;
    if (!body.empty() && server_reads_body_markup()) {
      gchar* escaped = g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size()));
      body = escaped;
      g_free(escaped);
    }
    NotifyNotification* note =
        notify_notification_new(n.title.c_str(), body.empty() ? nullptr : body.c_str(),
                                n.icon.empty() ? nullptr : n.icon.c_str());
    if (n.sound) {
      notify_notification_set_hint(note, "sound-name", g_variant_new_string("message-new-instant"));
    }
    GError* error = nullptr;
    gboolean shown = notify_notification_show(note, &error);
    g_object_unref(note);
    if (shown && !error) return ok_status();
    why = error ? error->message : "the notification was not shown";
    if (error) g_error_free(error);
  }
  return make_error("no desktop notification service: " + why);
}

}  // namespace vemo::platform
