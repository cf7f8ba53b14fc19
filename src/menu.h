// The application menu: its description (build_menu), the command that shows
// and removes it (set_menu_visible), and the handler of menu clicks
// (on_menu_event): most items broadcast a "menu:*" event for the page;
// Reload and the zoom items act on the page of the window `main`.
#pragma once

#include <string>
#include <string_view>
#include <nlohmann/json.hpp>

#include "framework/base/result.h"
#include "framework/ipc/command_call.h"
#include "framework/ipc/command_table.h"
#include "framework/platform/menu_model.h"
#include "framework/platform/platform.h"

namespace vemo::app {

using ipc::Json;

class Host;

inline constexpr const char* kMenuWindow = "main";
inline constexpr const char* kProductName = "Vemo";
inline constexpr const char* kProductVersion = "0.5.65";

// One row of the Settings submenu: the section id of the settings screen and
// its label.
struct SettingsSection {
  std::string_view id;
  std::string_view label;
};
inline constexpr SettingsSection settings_menu_sections[] = {
    {"general", "General"},   {"security", "Security"},
    {"agent", "Agent"},       {"agentGovernance", "Agent Governance"},
    {"calendars", "Calendars"}, {"inbox", "Inbox"},
    {"team", "Team"},         {"apiAccess", "API Access"},
    {"downloadApps", "Download Apps"},
};

// The menu, checked by the platform (the first item, accelerator or menu it
// refuses ends the build with its error).
Result<platform::Menu> build_menu(const platform::Platform& platform);

// The menu's behaviour over a platform and the page events, with the zoom
// factor it reads and writes (the process has one, `process_zoom`).
// Thread-safety: main thread only (menu clicks and the synchronous commands
// run there), like the zoom factor.
class AppMenu {
 public:
  AppMenu(platform::Platform& platform, ipc::EventSink& events, double& current_zoom)
      : platform_(platform), events_(events), current_zoom_(current_zoom) {}

  // true: a fresh menu replaces the one shown (a failed build is logged and
  // the one shown stays); false: the menu is removed. Always null.
  Json set_menu_visible(bool visible);
  void on_menu_event(const std::string& id);
  // Clamps to [0.5, 3.0], stores, then sets the zoom of the page of `main`.
  void apply_zoom(double factor);

 private:
  platform::Platform& platform_;
  ipc::EventSink& events_;
  double& current_zoom_;  // 0 until a zoom item is used
};

// The process-wide zoom factor of the View menu (not persisted).
double& process_zoom();

// The handler of every menu click of the process, on the host's platform.
void on_menu_event(Host& host, const std::string& id);

// The set_menu_visible entry over the process's menu (an AppMenu on
// `platform` and `events`, with the process's zoom); both must outlive the
// table.
ipc::CommandTable menu_commands(platform::Platform& platform, ipc::EventSink& events);

}  // namespace vemo::app
