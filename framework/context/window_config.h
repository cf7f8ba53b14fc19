// One window definition of the configuration: the 57 settings the host reads
// when it opens a window, in their fixed order. A default-constructed record
// is a definition that gives no setting at all.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace vemo::context {

// Where a window's page comes from: a path inside the packaged content or an
// outside URL.
struct WindowUrl {
  enum class Kind { kApp, kExternal };
  Kind kind = Kind::kApp;
  // The default is the app-kind page "index.html".
  std::string value = "index.html";

  // Equal only when both kind and value match.
  bool operator==(const WindowUrl&) const = default;
};

struct LogicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct Rgba {
  // Alpha defaults to 255, so a default Rgba is opaque black.
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// Keep the window inside the screen: on/off, or with a margin.
using PreventOverflow = std::variant<bool, LogicalSize>;

enum class WindowTheme { kLight, kDark };
enum class TitleBarStyle { kVisible, kTransparent, kOverlay };
enum class BackgroundThrottling { kDisabled, kSuspend, kThrottle };
enum class ScrollBarStyle { kDefault, kFluentOverlay };

// The effect names are a list; state, radius and color can each be absent on their own.
struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Rgba> color;
  bool operator==(const WindowEffects&) const = default;
};

// Plain fields carry their defaults, while optional fields distinguish "not given" from any value.
// Fields with no given value keep the defaults below.
struct WindowConfig {
  std::string label = "main";                       // 1
  bool create = true;                               // 2
  WindowUrl url;                                    // 3
  std::optional<std::string> user_agent;            // 4
  bool drag_drop_enabled = true;                    // 5
  bool center = false;                              // 6
  // x and y are separate optionals, so a definition can give one without the other.
  std::optional<double> x;                          // 7
  std::optional<double> y;                          // 8
  // Sizes are doubles here with defaults of 800 by 600, unlike LogicalSize's unsigned 32-bit
  // fields.
  double width = 800;                               // 9
  double height = 600;                              // 10
  std::optional<double> min_width;                  // 11
  std::optional<double> min_height;                 // 12
  std::optional<double> max_width;                  // 13
  std::optional<double> max_height;                 // 14
  // Three cases: absent, a plain on/off flag, or a LogicalSize margin.
  std::optional<PreventOverflow> prevent_overflow;  // 15
  bool resizable = true;                            // 16
  bool maximizable = true;                          // 17
  bool minimizable = true;                          // 18
  bool closable = true;                             // 19
  std::string title;                                // 20: unnamed, names.default_window_title
  bool fullscreen = false;                          // 21
  bool focus = true;                                // 22
  bool focusable = true;                            // 23
  bool transparent = false;                         // 24
  bool maximized = false;                           // 25
  bool visible = true;                              // 26
  bool decorations = true;                          // 27
  bool always_on_bottom = false;                    // 28
  bool always_on_top = false;                       // 29
  bool visible_on_all_workspaces = false;           // 30
  bool content_protected = false;                   // 31
  bool skip_taskbar = false;                        // 32
  std::optional<std::string> window_classname;      // 33
  std::optional<WindowTheme> theme;                 // 34: none follows the system
  TitleBarStyle title_bar_style = TitleBarStyle::kVisible;            // 35
  std::optional<LogicalPosition> traffic_light_position;              // 36
  bool hidden_title = false;                                          // 37
  bool accept_first_mouse = false;                                    // 38
  std::optional<std::string> tabbing_identifier;                      // 39
  std::optional<std::string> additional_browser_args;                 // 40
  bool shadow = true;                                                 // 41
  std::optional<WindowEffects> window_effects;                        // 42
  bool incognito = false;                                             // 43
  std::optional<std::string> parent;                                  // 44
  std::optional<std::string> proxy_url;                               // 45
  bool zoom_hotkeys_enabled = false;                                  // 46
  bool browser_extensions_enabled = false;                            // 47
  bool use_https_scheme = false;                                      // 48
  // Unset, true and false are three distinct settings here.
  std::optional<bool> devtools;                                       // 49
  std::optional<Rgba> background_color;                               // 50
  std::optional<BackgroundThrottling> background_throttling;          // 51
  bool javascript_disabled = false;                                   // 52
  bool allow_link_preview = true;                                     // 53
  bool disable_input_accessory_view = false;                          // 54
  std::optional<std::string> data_directory;                          // 55
  // A fixed 16-byte value when present; any byte pattern is allowed.
  std::optional<std::array<std::uint8_t, 16>> data_store_identifier;  // 56
  ScrollBarStyle scroll_bar_style = ScrollBarStyle::kDefault;         // 57

  // Memberwise comparison in declaration order: two records are equal only when all fields, nested
  // optionals and variants included, are equal.
  bool operator==(const WindowConfig&) const = default;
};

}  // namespace vemo::context
