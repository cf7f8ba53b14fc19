// The tray icon of freedesktop desktops: a StatusNotifierItem that the
// program serves on the session bus itself (GDBus), with its menu exported
// through libdbusmenu-glib, registered with the desktop's
// StatusNotifierWatcher.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "framework/base/result.h"
#include "framework/platform/menu_model.h"

namespace vemo::platform {

// Main thread only: the thread whose default main context runs the calls of
// the tray host (the GTK main loop); every callback runs there.
class FreedesktopTray {
 public:
  // An icon of the icon theme's naming, found in `theme_path` when that is
  // not empty; offered beside the pixels for hosts that prefer names.
  struct IconFile {
    std::string name;
    std::string theme_path;
  };

  // Serves the item described by `spec` (its id, title, tooltip, pixels,
  // menu and icon handler) and registers it with the watcher, now when one
  // runs and again whenever a watcher appears (the desktop's tray restarted).
  // Clicks on the menu's own items report their id to `on_item`. Without a
  // session bus there is no tray host either: the tray exists and nobody
  // sees it. Fails when the item cannot be served on the bus.
  static Result<std::unique_ptr<FreedesktopTray>> create(
      const TraySpec& spec, IconFile icon_file, std::function<void(const std::string&)> on_item);

  FreedesktopTray(const FreedesktopTray&) = delete;
  FreedesktopTray& operator=(const FreedesktopTray&) = delete;
  ~FreedesktopTray();

  // Where the item is served: the connection's unique name ("" without a
  // bus) and the object paths of the item and of its menu.
  std::string bus_name() const;
  static const char* item_path();
  static const char* menu_path();

  // What one call on the menu may carry: events of one EventGroup, and ids
  // (or property names) of one GetGroupProperties, AboutToShowGroup or
  // GetLayout. A call past them is answered with the D-Bus error
  // org.freedesktop.DBus.Error.LimitsExceeded and one warning.
  static constexpr std::size_t kMaxEventsPerCall = 16;
  static constexpr std::size_t kMaxIdsPerCall = 256;
  // What one client of the bus may send in a second: the menu's events (its
  // clicks, hovers, openings: those of EventGroup and Event) and the icon's
  // Activate, SecondaryActivate, ContextMenu and Scroll together. A call that
  // would take it past that is refused whole with the same error, and a run
  // of such refusals gives one warning; its next second's events are carried
  // out again. A person clicks a few times a second, so a tray host never
  // comes near it.
  static constexpr std::size_t kMaxEventsPerPeerPerSecond = 64;

  struct State;

 private:
  explicit FreedesktopTray(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace vemo::platform
