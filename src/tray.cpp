#include "src/tray.h"

#include <utility>

#include "framework/host/host.h"
#include "src/menu.h"
#include "src/tray_icon.h"

namespace vemo::app {
namespace {

using platform::MenuItem;

void show_and_focus(platform::Platform& platform) {
  if (!platform.has_window(kTrayWindow)) return;
  (void)platform.show(kTrayWindow);
  (void)platform.focus(kTrayWindow);
}

}  // namespace

platform::Menu tray_menu() {
  return platform::Menu{{
      MenuItem::custom("show_hide", "Show Vemo", "CmdOrCtrl+Shift+S"),
      MenuItem::separator(),
      MenuItem::custom("new_chat", "New Chat", "CmdOrCtrl+N"),
      MenuItem::custom("notifications", "Notifications"),
      MenuItem::separator(),
      MenuItem::custom("settings", "Settings..."),
      MenuItem::custom("quit", "Quit Vemo", "CmdOrCtrl+Q"),
  }};
}

Status build_tray(platform::Platform& platform, std::span<const unsigned char> image) {
  platform::TraySpec spec;
  spec.menu = tray_menu();
  if (Status st = platform.check_menu(spec.menu); !st) return st;
  auto pixels = decode_png(image);
  if (!pixels) return make_error(pixels.error());
  // Pixels the platform cannot make an icon of leave the tray without one.
  if (platform::is_whole_image(*pixels)) spec.icon = std::move(*pixels);
  spec.icon_is_template = true;
  spec.tooltip = kProductName;
  spec.menu_on_left_click = true;
  platform::Platform* p = &platform;
  spec.on_icon_event = [p](const platform::TrayIconEvent& event) { on_tray_icon_event(*p, event); };
  return platform.create_tray(spec);
}

Status build_tray(host::Host& host) { return build_tray(host.platform(), tray_icon_png()); }

void on_tray_menu_event(platform::Platform& platform, ipc::EventSink& events,
                        const std::string& id) {
  if (id == "quit") {
    platform.quit(0);
    return;
  }
  if (id == "show_hide") {
    if (!platform.has_window(kTrayWindow)) return;
    auto visible = platform.is_visible(kTrayWindow);
    if (visible && *visible) {
      (void)platform.hide(kTrayWindow);
    } else {
      show_and_focus(platform);
    }
    return;
  }
  const char* event = id == "new_chat"        ? "tray:new-chat"
                      : id == "settings"      ? "tray:settings"
                      : id == "notifications" ? "tray:notifications"
                                              : nullptr;
  if (event == nullptr) return;
  show_and_focus(platform);
  events.emit(event, nullptr);
}

void on_tray_icon_event(platform::Platform& platform, const platform::TrayIconEvent& event) {
  using platform::TrayIconEvent;
  if (event.kind == TrayIconEvent::Kind::kClick && event.button == TrayIconEvent::Button::kLeft &&
      event.state == TrayIconEvent::ButtonState::kUp) {
    show_and_focus(platform);
  }
}

}  // namespace vemo::app
