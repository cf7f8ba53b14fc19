/*
 * Describes the application menu and turns its clicks into page events or page actions. build_menu
 * assembles the submenus and lets the platform check the whole description; set_menu_visible
 * either removes every menu or builds a fresh one and installs it on `main`. Each click id goes to
 * on_menu_event and then to the tray's rules, so an id both know acts twice. on_menu_event tries
 * the settings ids, then the event table, then Reload and the zoom items. The zoom factor lives
 * only in current_zoom_, and apply_zoom clamps it.
 */
#include "src/menu.h"

#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "framework/facilities/log.h"
#include "src/main_window.h"
#include "src/system_info.h"
#include "src/tray.h"

namespace vemo::app {
namespace {

using platform::AboutData;
using platform::Menu;
using platform::MenuItem;
using platform::StandardItem;

// Settings rows carry this prefix before the section id, e.g. "settings_team"; on_menu_event
// strips it and sends "team" as the payload.
constexpr std::string_view kSettingsPrefix = "settings_";

MenuItem standard(StandardItem kind) { return MenuItem::standard_item(kind); }
MenuItem separator() { return MenuItem::separator(); }

// The zoom items also answer the keys people reach for: Control with the key
// that carries "+" unshifted ("="), and the keypad's +, - and 0.
MenuItem with_keys(MenuItem item, std::vector<std::string> more) {
  // Replaces any extra accelerators the item had with the given list; the main accelerator is left
  // as it is.
  item.more_accelerators = std::move(more);
  return item;
}

// The plain command items: the event is "menu:" + the id with "_" as "-".
struct EventRule {
  // Matched exactly against the clicked id; the table is searched in order and the first match
  // wins.
  std::string_view id;
  std::string_view event;
  // Empty for most rows; the three help rows share the event "menu:help" and differ only here.
  std::string_view payload;
};
constexpr EventRule kEventRules[] = {
    {"check_updates", "menu:check-updates", ""}, {"switch_workspace", "menu:switch-workspace", ""},
    {"sign_out", "menu:sign-out", ""},           {"toggle_sidebar", "menu:toggle-sidebar", ""},
    {"new_chat", "menu:new-chat", ""},           {"start_voice", "menu:start-voice", ""},
    {"help_docs", "menu:help", "docs"},          {"help_shortcuts", "menu:help", "shortcuts"},
    {"help_support", "menu:help", "support"},
};

}  // namespace

Result<Menu> build_menu(const platform::Platform& platform) {
  // Settings comes first so it can be moved into its submenu; its rows follow
  // settings_menu_sections in order, after Open Settings and a separator.
  std::vector<MenuItem> settings{MenuItem::custom("open_settings", "Open Settings", "CmdOrCtrl+,"),
                                 separator()};
  for (const SettingsSection& section : settings_menu_sections) {
    // Section rows have no accelerator; the id is the prefix plus the section id.
    settings.push_back(MenuItem::custom(std::string(kSettingsPrefix) + std::string(section.id),
                                        std::string(section.label)));
  }
  Menu menu;
  // Services, Hide, Hide Others and Show All belong to another desktop's
  // application menu and have no place here, nor the separators around them.
  menu.items.push_back(MenuItem::submenu(
      "Vemo",
      {MenuItem::about_item("About Vemo", AboutData{kProductName, std::string(kHostVersion)}),
       MenuItem::custom("check_updates", "Check for Updates\u2026"), separator(),
       MenuItem::submenu("Settings", std::move(settings)), separator(),
       standard(StandardItem::kQuit)}));
  menu.items.push_back(MenuItem::submenu(
      "File", {MenuItem::custom("switch_workspace", "Switch Workspace\u2026", "Shift+CmdOrCtrl+O"),
               MenuItem::custom("sign_out", "Sign Out"), separator(),
               standard(StandardItem::kCloseWindow)}));
  menu.items.push_back(MenuItem::submenu(
      "Edit", {standard(StandardItem::kUndo), standard(StandardItem::kRedo), separator(),
               standard(StandardItem::kCut), standard(StandardItem::kCopy),
               standard(StandardItem::kPaste), standard(StandardItem::kSelectAll)}));
  menu.items.push_back(MenuItem::submenu(
      "View",
      {MenuItem::custom("toggle_sidebar", "Toggle Sidebar", "CmdOrCtrl+\\"),
       MenuItem::custom("reload", "Reload", "CmdOrCtrl+R"), separator(),
       with_keys(MenuItem::custom("zoom_in", "Zoom In", "CmdOrCtrl+Plus"),
                 {"CmdOrCtrl+=", "CmdOrCtrl+NumAdd"}),
       with_keys(MenuItem::custom("zoom_out", "Zoom Out", "CmdOrCtrl+-"), {"CmdOrCtrl+NumSub"}),
       with_keys(MenuItem::custom("zoom_reset", "Actual Size", "CmdOrCtrl+0"), {"CmdOrCtrl+Num0"}),
       separator(), standard(StandardItem::kFullScreen)}));
  menu.items.push_back(MenuItem::submenu(
      "Agent", {MenuItem::custom("new_chat", "New Chat", "CmdOrCtrl+N"), separator(),
                MenuItem::custom("start_voice", "Start Voice Session", "Shift+CmdOrCtrl+V")}));
  menu.items.push_back(MenuItem::submenu(
      "Window", {standard(StandardItem::kMinimize), standard(StandardItem::kMaximize), separator(),
                 standard(StandardItem::kCloseWindow)}));
  menu.items.push_back(
      MenuItem::submenu("Help", {MenuItem::custom("help_docs", "Documentation"),
                                 MenuItem::custom("help_shortcuts", "Keyboard Shortcuts"),
                                 MenuItem::custom("help_support", "Contact Support")}));
  // Only a description the platform accepts as a whole is returned; its error becomes the build's
  // error.
  if (Status st = platform.check_menu(menu); !st) return make_error(st.error());
  return menu;
}

Result<Json> AppMenu::set_menu_visible(bool visible) {
  if (!visible) {
    // Hiding builds nothing, so it answers null even when a menu could not be built.
    platform_.remove_menus();
    return Json(nullptr);
  }
  // Rebuilt on every call, so repeated true calls install a new menu each time; the zoom factor is
  // not part of it and survives.
  auto menu = build_menu(platform_);
  if (!menu) {
    facilities::logger_for("app_lib::menu")
        ->warn("set_menu_visible build_menu failed: {}", menu.error());
    return make_error("the application menu could not be built: " + menu.error());
  }
  // The page leaves the menu's keys to the menu only when it is there.
  if (Status st = platform_.set_app_menu(kMainWindow, *menu); !st) {
    facilities::logger_for("app_lib::menu")
        ->warn("set_menu_visible install failed: {}", st.error());
    return make_error("the application menu could not be installed: " + st.error());
  }
  return Json(nullptr);
}

void AppMenu::on_click(const std::string& id) {
  // Both rule sets see every id: new_chat emits "menu:new-chat" and then the tray's event.
  on_menu_event(id);
  on_tray_menu_event(platform_, events_, id);
}

void AppMenu::on_menu_event(const std::string& id) {
  if (id == "open_settings") {
    events_.emit("menu:open-settings", "");
    return;
  }
  std::string_view rest = id;
  // "open_settings" was handled above because it lacks this prefix but opens the same screen with
  // an empty payload.
  if (rest.starts_with(kSettingsPrefix)) {
    while (rest.starts_with(kSettingsPrefix)) rest.remove_prefix(kSettingsPrefix.size());
    events_.emit("menu:open-settings", std::string(rest));
    return;
  }
  for (const EventRule& rule : kEventRules) {
    if (id == rule.id) {
      events_.emit(std::string(rule.event), std::string(rule.payload));
      return;
    }
  }
  // Ids that match nothing here fall through without effect; the tray's rules still see them.
  if (id == "reload") {
    // The page of `main` only; child views laid over it keep their page.
    (void)platform_.evaluate_script(kMainWindow, "window.location.reload()");
  } else if (id == "zoom_in") {
    // The unused state 0 starts at 1.1, not 0.1; later steps add 0.1 in floating point, so two
    // clicks give 1.1 then 1.2000000000000002.
    apply_zoom(current_zoom_ == 0 ? 1.1 : current_zoom_ + 0.1);
  } else if (id == "zoom_out") {
    // From the unused state this gives 0.9; afterwards 0.1 is subtracted from the stored factor.
    apply_zoom(current_zoom_ == 0 ? 0.9 : current_zoom_ - 0.1);
  } else if (id == "zoom_reset") {
    apply_zoom(1.0);
  }
}

void AppMenu::apply_zoom(double factor) {
  // Zooming out from 0.5 asks for 0.4 and stays at 0.5; zooming in from 3.0 stays at 3.0.
  if (factor < 0.5) factor = 0.5;
  if (factor > 3.0) factor = 3.0;
  // Stored before the platform call, so a failed set_page_zoom still moves the factor the next
  // step starts from.
  current_zoom_ = factor;
  (void)platform_.set_page_zoom(kMainWindow, factor);
}

// The lambda keeps a reference to `menu`; the command runs on the main thread with one required
// boolean argument, "visible".
ipc::CommandTable menu_commands(AppMenu& menu) {
  return {
      {"set_menu_visible",
       ipc::CommandPlace::kMainThread,
       {{"visible", ipc::ArgKind::kBoolean}},
       ipc::answer_with([&menu](ipc::Args& a) -> Result<Json> {
         return menu.set_menu_visible(a.boolean("visible"));
       })},
  };
}

}  // namespace vemo::app
