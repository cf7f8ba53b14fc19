// The application menu: its description (build_menu), the command that shows
// and removes it (set_menu_visible), and the one receiver of the process's
// menu clicks (AppMenu): most items broadcast a "menu:*" event for the page;
// Reload and the zoom items act on the page of the window `main`; the tray's
// items are the tray's own rules (src/tray.h).
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "framework/base/result.h"
#include "framework/ipc/command_call.h"
#include "framework/ipc/command_table.h"
#include "framework/platform/menu_model.h"
#include "framework/platform/platform.h"

namespace vemo::app {

using ipc::Json;

// One row of the Settings submenu: the section id of the settings screen and
// its label.
struct SettingsSection {
  std::string_view id;
  std::string_view label;
};
inline constexpr SettingsSection settings_menu_sections[] = {
    {"general", "General"},
    {"security", "Security"},
    {"agent", "Agent"},
    {"agentGovernance", "Agent Governance"},
    {"calendars", "Calendars"},
    {"inbox", "Inbox"},
    {"team", "Team"},
    {"apiAccess", "API Access"},
    {"downloadApps", "Download Apps"},
};

// The menu, checked by the platform (the first item, accelerator or menu it
// refuses ends the build with its error).
Result<platform::Menu> build_menu(const platform::Platform& platform);

// The menu's behaviour over a platform and the page events. The start-up
// makes one for the process: it receives every menu click, the application
// menu's and the tray's, and holds the View menu's zoom factor, which lives as
// long as the process and is not persisted.
// Thread-safety: main thread only (menu clicks and the synchronous commands
// run there), like the zoom factor.
class AppMenu {
 public:
  AppMenu(platform::Platform& platform, ipc::EventSink& events)
      : platform_(platform), events_(events) {}
  AppMenu(const AppMenu&) = delete;
  AppMenu& operator=(const AppMenu&) = delete;

  // true: a fresh menu replaces the one shown; false: the menu is removed.
  // Null, or the error of a build or install that failed (logged; the menu
  // shown before, if any, stays).
  Result<Json> set_menu_visible(bool visible);
  // A click on any menu item of the process: the application menu's rules
  // first, then the tray's; each acts only on the ids it knows.
  void on_click(const std::string& id);
  // The application menu's rules alone.
  void on_menu_event(const std::string& id);
  // Clamps to [0.5, 3.0], stores, then sets the zoom of the page of `main`.
  void apply_zoom(double factor);
  // 0 until a zoom item is used.
  double zoom() const { return current_zoom_; }

 private:
  platform::Platform& platform_;
  ipc::EventSink& events_;
  double current_zoom_ = 0;
};

// The set_menu_visible entry over the process's menu, which must outlive the
// table.
ipc::CommandTable menu_commands(AppMenu& menu);

}  // namespace vemo::app
