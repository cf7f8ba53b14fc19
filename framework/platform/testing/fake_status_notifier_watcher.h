// A small stand-in for the desktop's StatusNotifierWatcher, for tests: owns
// org.kde.StatusNotifierWatcher on the session bus from a thread of its own
// (BusServiceThread) and records every item registration it receives.
// Destroying it gives the name up, as a desktop's tray does when it stops.
#pragma once

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <vector>

#include "framework/platform/testing/bus_service_thread.h"

namespace vemo::platform::testing {

class FakeStatusNotifierWatcher {
 public:
  struct Registration {
    std::string sender;    // the registering connection's unique name
    std::string argument;  // an object path or a bus name
  };

  // True once the watcher owns its name.
  bool start() { return bus_.start(); }
  std::vector<Registration> registrations() {
    std::lock_guard lock(mutex_);
    return registrations_;
  }

 private:
  static constexpr const char* kXml =
      "<node><interface name='org.kde.StatusNotifierWatcher'>"
      "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
      "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
      "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
      "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
      "<property name='ProtocolVersion' type='i' access='read'/>"
      "</interface></node>";

  static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer user) {
    auto* self = static_cast<FakeStatusNotifierWatcher*>(user);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const gchar* argument = nullptr;
      g_variant_get(params, "(&s)", &argument);
      std::lock_guard lock(self->mutex_);
      self->registrations_.push_back({sender ? sender : "", argument});
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);
  }

  static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                          const gchar* property, GError**, gpointer user) {
    auto* self = static_cast<FakeStatusNotifierWatcher*>(user);
    const std::string p = property;
    if (p == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
    if (p == "ProtocolVersion") return g_variant_new_int32(0);
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    std::lock_guard lock(self->mutex_);
    for (const auto& r : self->registrations_) {
      g_variant_builder_add(&items, "s", (r.sender + r.argument).c_str());
    }
    return g_variant_builder_end(&items);
  }

  std::mutex mutex_;  // guards registrations_
  std::vector<Registration> registrations_;
  // Last: it stops first, while the record its handler fills is still there.
  BusServiceThread bus_{
      "org.kde.StatusNotifierWatcher", kXml, [this](GDBusConnection* conn, GDBusNodeInfo* info) {
        static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {nullptr}};
        return std::vector<guint>{g_dbus_connection_register_object(
            conn, "/StatusNotifierWatcher", info->interfaces[0], &vtable, this, nullptr, nullptr)};
      }};
};

}  // namespace vemo::platform::testing
