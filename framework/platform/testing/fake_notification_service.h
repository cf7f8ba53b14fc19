// A small stand-in for the desktop's notification service, for tests: owns
// org.freedesktop.Notifications on the session bus from a thread of its own
// (BusServiceThread) and records every notification it receives. A silent one
// answers nothing, as a hung service does: it records the calls and keeps
// them unanswered until it stops.
#pragma once

#include <gio/gio.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/platform/testing/bus_service_thread.h"

namespace vemo::platform::testing {

class FakeNotificationService {
 public:
  struct Received {
    std::string app_name, summary, body, icon;
    bool has_sound = false;
  };

  enum class Answers { kAlways, kNever };

  // `capabilities`: what GetCapabilities announces.
  explicit FakeNotificationService(std::vector<std::string> capabilities = {"body"},
                                   Answers answers = Answers::kAlways)
      : capabilities_(std::move(capabilities)), answers_(answers) {}

  // True once the service owns its name.
  bool start() { return bus_.start(); }
  std::vector<Received> received() {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // Calls of any method that a silent service holds unanswered.
  std::size_t unanswered() {
    std::lock_guard lock(mutex_);
    return held_.calls.size();
  }

 private:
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
    if (self->answers_ == Answers::kNever && m != "Notify") {
      std::lock_guard lock(self->mutex_);
      self->held_.calls.push_back(invocation);
      return;
    }
    if (m == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      GVariant *actions, *hints;
      gint32 timeout;
      g_variant_get(params, "(&su&s&s&s@as@a{sv}i)", &app, &replaces, &icon, &summary, &body,
                    &actions, &hints, &timeout);
      GVariant* sound = g_variant_lookup_value(hints, "sound-name", nullptr);
      Received r{app, summary, body, icon, sound != nullptr};
      if (sound) g_variant_unref(sound);
      g_variant_unref(actions);
      g_variant_unref(hints);
      guint32 id;
      {
        std::lock_guard lock(self->mutex_);
        self->received_.push_back(r);
        id = static_cast<guint32>(self->received_.size());
        if (self->answers_ == Answers::kNever) return self->held_.calls.push_back(invocation);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    } else if (m == "GetCapabilities") {
      std::vector<const gchar*> caps;
      for (const auto& c : self->capabilities_) caps.push_back(c.c_str());
      caps.push_back(nullptr);
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps.data()));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "fake", "tests", "1", "1.2"));
    } else {
      g_dbus_method_invocation_return_value(invocation, nullptr);
    }
  }

  // The calls a silent service holds; answered (with an error, on a bus that
  // is gone by then) once the service thread has stopped.
  struct Held {
    std::vector<GDBusMethodInvocation*> calls;
    ~Held() {
      for (GDBusMethodInvocation* call : calls) {
        g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.Failed",
                                                   "the service stopped");
      }
    }
  };

  const std::vector<std::string> capabilities_;
  const Answers answers_;
  std::mutex mutex_;  // guards received_ and held_
  std::vector<Received> received_;
  Held held_;
  // Last: it stops first, while the record its handler fills is still there.
  BusServiceThread bus_{
      "org.freedesktop.Notifications", kXml, [this](GDBusConnection* conn, GDBusNodeInfo* info) {
        static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {nullptr}};
        return std::vector<guint>{g_dbus_connection_register_object(
            conn, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this, nullptr,
            nullptr)};
      }};
};

}  // namespace vemo::platform::testing
