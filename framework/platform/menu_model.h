// Native menus and the tray icon as plain data: the program describes a menu
// (submenus, its own items with id, text and accelerator, the platform's
// standard items, separators) and a tray icon, and a platform backend turns
// the description into widgets. Clicks on the program's own items report the
// item id; standard items are carried out by the backend itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vemo::platform {

// The platform's standard kinds of menu item.
enum class StandardItem {
  kSeparator,
  kAbout,
  kServices,
  kHide,
  kHideOthers,
  kShowAll,
  kQuit,
  kCloseWindow,
  kUndo,
  kRedo,
  kCut,
  kCopy,
  kPaste,
  kSelectAll,
  kFullScreen,
  kMinimize,
  kMaximize,
};

// The fields of the about box that the About item opens.
struct AboutData {
  std::string name;
  std::string version;
  bool operator==(const AboutData&) const = default;
};

struct MenuItem {
  enum class Kind { kCustom, kStandard, kSubmenu };
  Kind kind = Kind::kCustom;
  std::string id;                          // custom items: the only thing a click reports
  std::string text;                        // custom items and submenus; the About item's text
  std::optional<std::string> accelerator;  // custom items, e.g. "CmdOrCtrl+Shift+S"
  // Custom items: further keys that activate the item where the menu binds
  // keys; only `accelerator` is shown beside the text.
  std::vector<std::string> more_accelerators;
  bool enabled = true;
  StandardItem standard = StandardItem::kSeparator;
  std::optional<AboutData> about;  // the About item only
  std::vector<MenuItem> items;     // submenus

  static MenuItem custom(std::string id, std::string text,
                         std::optional<std::string> accelerator = std::nullopt) {
    MenuItem item;
    item.id = std::move(id);
    item.text = std::move(text);
    item.accelerator = std::move(accelerator);
    return item;
  }
  static MenuItem standard_item(StandardItem kind) {
    MenuItem item;
    item.kind = Kind::kStandard;
    item.standard = kind;
    return item;
  }
  static MenuItem separator() { return standard_item(StandardItem::kSeparator); }
  static MenuItem about_item(std::string text, AboutData about) {
    MenuItem item = standard_item(StandardItem::kAbout);
    item.text = std::move(text);
    item.about = std::move(about);
    return item;
  }
  static MenuItem submenu(std::string text, std::vector<MenuItem> items) {
    MenuItem item;
    item.kind = Kind::kSubmenu;
    item.text = std::move(text);
    item.items = std::move(items);
    return item;
  }
};

// A menu: for the application menu, the top-level submenus in order; for the
// tray, the items of its one menu.
struct Menu {
  std::vector<MenuItem> items;
};

// An event of the tray icon itself (not of its menu).
struct TrayIconEvent {
  enum class Kind { kClick, kDoubleClick, kEnter, kMove, kLeave };
  enum class Button { kLeft, kRight, kMiddle };
  enum class ButtonState { kDown, kUp };
  Kind kind = Kind::kClick;
  Button button = Button::kLeft;
  ButtonState state = ButtonState::kUp;
};

// Decoded tray image: 8-bit RGBA rows, top to bottom.
struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

// Whether the pixels fill the image exactly.
inline bool is_whole_image(const RgbaImage& image) {
  return image.width > 0 && image.height > 0 &&
         image.pixels.size() ==
             static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4u;
}

struct TraySpec {
  // What the desktop knows the icon by, the same at every start; empty: the
  // platform's own fixed name.
  std::string id;
  std::optional<RgbaImage> icon;  // none: a tray without an image
  // The folder the image file is written into (made 0700 when missing); the
  // file is overwritten at each start. Empty: a fresh private temporary folder.
  std::string icon_folder;
  bool icon_is_template = false;
  // The name the desktop lists the icon under; empty: the tooltip.
  std::string title;
  std::string tooltip;
  Menu menu;
  bool menu_on_left_click = true;
  // Events of the icon; clicks on the menu go to the menu handler.
  std::function<void(const TrayIconEvent&)> on_icon_event;
};

}  // namespace vemo::platform
