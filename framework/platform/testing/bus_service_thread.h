// The bus end of the tests' stand-ins for desktop services: a thread of its
// own that connects to the session bus, registers the stand-in's objects,
// takes the service's well-known name and answers calls until it is
// destroyed. A stand-in holds one as its last member, so the thread stops
// before the state its handlers use goes away.
//
// Thread-safety: start() and the destructor belong to the thread that made
// the object; the handlers run on the service thread.
#pragma once

#include <gio/gio.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace vemo::platform::testing {

class BusServiceThread {
 public:
  // Runs on the service thread before the name is taken: registers the
  // objects (their interfaces from `info`, the parsed XML) and returns the
  // registrations, which are undone when the thread stops. `info` lives as
  // long as the thread runs.
  using Register = std::function<std::vector<guint>(GDBusConnection*, GDBusNodeInfo* info)>;

  BusServiceThread(std::string bus_name, std::string xml, Register register_objects)
      : bus_name_(std::move(bus_name)),
        xml_(std::move(xml)),
        register_(std::move(register_objects)) {}
  BusServiceThread(const BusServiceThread&) = delete;
  BusServiceThread& operator=(const BusServiceThread&) = delete;
  ~BusServiceThread() {
    if (loop_) {
      g_main_context_invoke(
          context_,
          [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_);
    }
    if (thread_.joinable()) thread_.join();
  }

  // True once the service owns its name.
  bool start() {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [this] { return state_ != kStarting; });
    return state_ == kOwned;
  }

 private:
  enum State { kStarting, kOwned, kFailed };

  void set_state(State s) {
    std::lock_guard lock(mutex_);
    state_ = s;
    cv_.notify_all();
  }

  void run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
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
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml_.c_str(), nullptr);
    const std::vector<guint> regs = register_(conn, info);
    GVariant* owned = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", bus_name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 answer = 0;
    if (owned) {
      g_variant_get(owned, "(u)", &answer);
      g_variant_unref(owned);
    }
    loop_ = g_main_loop_new(context_, FALSE);
    set_state(answer == 1 ? kOwned : kFailed);
    g_main_loop_run(loop_);
    for (guint reg : regs) g_dbus_connection_unregister_object(conn, reg);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
    g_dbus_node_info_unref(info);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  const std::string bus_name_;
  const std::string xml_;
  const Register register_;
  std::thread thread_;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;  // set before the state leaves kStarting
  std::mutex mutex_;           // guards state_
  std::condition_variable cv_;
  State state_ = kStarting;
};

}  // namespace vemo::platform::testing
