// A small stand-in for the desktop's notification service, for tests: owns
// org.freedesktop.Notifications on the session bus from a thread of its own
// and records every notification it receives.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gio/gio.h>

namespace vemo::facilities::testing {

// Runs a private D-Bus connection on its own thread and main loop, claims the notification service
// name, and records each Notify call. start spawns that thread and blocks until run reports
// whether the name was obtained; received can then be read from the test thread under the mutex.
// The destructor quits the loop from its own context and joins, after which run tears everything
// down in reverse order of setup.
class FakeNotificationService {
 public:
  // One Notify call's strings, and whether its hints named a sound.
  struct Received {
    std::string app_name, summary, body, icon;
    bool has_sound = false;
  };

  // True once the service owns its name.
  bool start() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    // run sets the state on every path, so this wait always ends; a failure to connect or to claim
    // the name gives false.
    cv_.wait(lock, [this] { return state_ != kStarting; });
    return state_ == kOwned;
  }
  ~FakeNotificationService() {
    // loop_ is null when start never ran or the connection failed; otherwise the quit is posted to
    // the service's own context, so it runs on the loop's thread.
    if (loop_)
      g_main_context_invoke(
          context_,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    if (thread_.joinable()) thread_.join();
  }
  // A copy taken under the lock, so later calls do not change what the test holds.
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  enum State { kStarting, kOwned, kFailed };

  static constexpr const char* kXml =
      "<node><interface name='org.freedesktop.Notifications'>"
      "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' "
      "direction='in'/>"
      "<arg type='u' direction='out'/></method>"
      "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
      "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
      "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' "
      "direction='out'/>"
      "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
      "</interface></node>";

  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer user) {
    auto* self = static_cast<FakeNotificationService*>(user);
    std::string m = method;
    if (m == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      GVariant *actions, *hints;
      gint32 timeout;
      // The & forms borrow the strings from params without copying; the @ forms return new
      // references, released just below.
      g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                    &actions, &hints, &timeout);
      // Of the hints only the presence of sound-name is kept; replaces, actions and timeout are
      // not recorded.
      Received r{app, summary, body, icon,
                 g_variant_lookup_value(hints, "sound-name", nullptr) != nullptr};
      g_variant_unref(actions);
      g_variant_unref(hints);
      guint32 id;
      {
        std::lock_guard lock(self->mutex_);
        self->received_.push_back(r);
        // Ids count the notifications received, starting at 1 for the first.
        id = static_cast<guint32>(self->received_.size());
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (m == "GetCapabilities") {
      // Advertises body text as its only capability.
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
    } else {
      // CloseNotification and any other method get an empty reply.
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  void set_state(State s) {
    std::lock_guard lock(mutex_);
    state_ = s;
    cv_.notify_all();
  }

  void run() {
    context_ = g_main_context_new();
    // Made the thread default before connecting, so the connection dispatches method calls to this
    // thread's loop.
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    // A new connection to the session bus address rather than a shared one, so closing it at the
    // end affects only this service.
    GDBusConnection* conn =
        address
            ? g_dbus_connection_new_for_address_sync(
                  address,
                  static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                  nullptr, nullptr, &error)
            : nullptr;
    g_free(address);
    if (!conn) {
      if (error) g_error_free(error);
      set_state(kFailed);
      g_main_context_pop_thread_default(context_);
      g_main_context_unref(context_);
      return;
    }
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {nullptr}};
    guint reg =
        g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications",
                                          info->interfaces[0], &vtable, this, nullptr, nullptr);
    // Asks the bus for the well-known name; a reply of 1 means this connection became its primary
    // owner, the only answer treated as success.
    GVariant* owned = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 answer = 0;
    if (owned) {
      g_variant_get(owned, "(u)", &answer);
      g_variant_unref(owned);
    }
    // The loop is created before the state is published, so once start returns the destructor sees
    // loop_ and can quit it.
    loop_ = g_main_loop_new(context_, FALSE);
    set_state(answer == 1 ? kOwned : kFailed);
    // Serves calls until the destructor's quit; cleanup then undoes the setup in reverse order.
    g_main_loop_run(loop_);
    g_dbus_connection_unregister_object(conn, reg);
    g_dbus_node_info_unref(info);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::mutex mutex_;
  std::condition_variable cv_;
  State state_ = kStarting;
  std::vector<Received> received_;
};

}  // namespace vemo::facilities::testing
