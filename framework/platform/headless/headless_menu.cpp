// The headless platform's menus, tray and page zoom: everything is recorded so
// that tests can read it back, and clicks can be injected.
#include <algorithm>

#include "framework/platform/headless/headless_platform.h"

namespace vemo::platform {
namespace {

// Finds a custom item with this id at any depth of submenus; items of other kinds never match, and
// their children are searched only for submenus.
bool holds_id(const std::vector<MenuItem>& items, const std::string& id) {
  return std::any_of(items.begin(), items.end(), [&](const MenuItem& item) {
    return (item.kind == MenuItem::Kind::kCustom && item.id == id) ||
           (item.kind == MenuItem::Kind::kSubmenu && holds_id(item.items, id));
  });
}

}  // namespace

// Fails only when a test put "check_menu" in the failing list; the menu itself is never inspected.
Status HeadlessPlatform::check_menu_impl(const Menu&) const {
  if (std::find(failing_.begin(), failing_.end(), "check_menu") != failing_.end()) {
    return make_error("check_menu failed");
  }
  return ok_status();
}

// A failed record leaves the previous menu in place; a successful call replaces the window's menu
// whole.
Status HeadlessPlatform::set_app_menu_impl(const std::string& window_label, const Menu& menu) {
  if (auto st = record("set_app_menu", window_label); !st) return st;
  app_menus_[window_label] = menu;
  return ok_status();
}

// The call is recorded even when it is then refused because a tray already exists; only one tray
// is kept.
Status HeadlessPlatform::create_tray_impl(const TraySpec& spec) {
  if (auto st = record("create_tray", spec.tooltip); !st) return st;
  if (tray_) return make_error("the tray icon exists");
  tray_ = spec;
  return ok_status();
}

// Indexing creates an entry for a label not seen before, so hiding an unknown window records it as
// hidden.
Status HeadlessPlatform::hide_impl(const std::string& label) {
  if (auto st = record("hide", label); !st) return st;
  windows_[label].visible = false;
  windows_[label].focused = false;
  return ok_status();
}

Result<bool> HeadlessPlatform::is_visible_impl(const std::string& label) const {
  if (std::find(failing_.begin(), failing_.end(), "is_visible") != failing_.end()) {
    return make_error("is_visible failed");
  }
  return windows_.at(label).visible;
}

Status HeadlessPlatform::set_page_zoom_impl(const std::string& window_label, double factor) {
  if (auto st = record("set_page_zoom", window_label); !st) return st;
  zoom_[window_label] = factor;
  return ok_status();
}

// Empty until set_page_zoom succeeded for this window.
std::optional<double> HeadlessPlatform::page_zoom(const std::string& window_label) const {
  auto it = zoom_.find(window_label);
  if (it == zoom_.end()) return std::nullopt;
  return it->second;
}

// Searches the tray's menu, then every window's app menu; the click is reported only when some
// menu holds the id.
bool HeadlessPlatform::click_menu_item(const std::string& id) {
  bool found = tray_ && holds_id(tray_->menu.items, id);
  for (const auto& [label, menu] : app_menus_) found = found || holds_id(menu.items, id);
  if (!found) return false;
  report_menu_click(id);
  return true;
}

// True whenever a tray exists, even one without an icon handler.
bool HeadlessPlatform::tray_icon_event(const TrayIconEvent& event) {
  if (!tray_) return false;
  if (tray_->on_icon_event) tray_->on_icon_event(event);
  return true;
}

}  // namespace vemo::platform
