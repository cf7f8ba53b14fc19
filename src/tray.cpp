/*
 * Builds the system tray and handles its menu and icon events. build_tray checks a fixed
 * seven-entry menu with the platform, decodes the PNG icon, and creates the tray with the icon
 * handler attached. The host overload first deletes leftover tray folders older than ten minutes
 * from the temporary folder. Menu clicks go to on_tray_menu_event, which quits, toggles the main
 * window, or shows it and broadcasts a tray event. A left-button release on the icon shows the
 * main window.
 */
#include "src/tray.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <system_error>
#include <utility>

#include "framework/facilities/single_instance.h"
#include "framework/host/host.h"
#include "src/main_window.h"
#include "src/system_info.h"
#include "src/tray_icon.h"

namespace vemo::app {

using platform::MenuItem;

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

Status build_tray(platform::Platform& platform, std::span<const unsigned char> image,
                  const std::string& icon_folder) {
  platform::TraySpec spec;
  spec.icon_folder = icon_folder;
  spec.menu = tray_menu();
  // The menu is checked before the image is decoded, so a bad menu is reported first and no tray
  // is created.
  if (Status st = platform.check_menu(spec.menu); !st) return st;
  auto pixels = decode_png(image);
  if (!pixels) return make_error(pixels.error());
  // Pixels the platform cannot make an icon of leave the tray without one.
  if (platform::is_whole_image(*pixels)) spec.icon = std::move(*pixels);
  spec.icon_is_template = true;
  spec.title = kProductName;
  spec.tooltip = kProductName;
  spec.menu_on_left_click = true;
  // The handler keeps a raw pointer, so the platform must outlive the tray that calls it.
  platform::Platform* p = &platform;
  spec.on_icon_event = [p](const platform::TrayIconEvent& event) { on_tray_icon_event(*p, event); };
  return platform.create_tray(spec);
}

namespace {

constexpr std::string_view kTrayFolderPrefix = "vemo-tray-";
constexpr std::string_view kTrayImage = "vemo-tray.png";

// A folder of this user's, not a link, with at most the tray image inside,
// whose newest write is older than `cutoff`.
bool is_stale_tray_folder(const std::filesystem::path& dir,
                          std::filesystem::file_time_type cutoff) {
  struct stat st {};
  // lstat does not follow links, so a link to a folder is rejected, as is a folder owned by
  // another user.
  if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) {
    return false;
  }
  std::error_code ec;
  auto newest = std::filesystem::last_write_time(dir, ec);
  if (ec) return false;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    // Any entry other than a regular vemo-tray.png keeps the folder; newest ends as the later of
    // the folder's and the image's write times.
    if (entry.path().filename() != kTrayImage || !entry.is_regular_file(ec)) return false;
    const auto written = entry.last_write_time(ec);
    if (ec) return false;
    if (written > newest) newest = written;
  }
  return !ec && newest < cutoff;
}

}  // namespace

int clear_stale_tray_folders(const std::filesystem::path& folder, std::chrono::seconds min_age) {
  const auto cutoff = std::filesystem::file_time_type::clock::now() - min_age;
  int removed = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = entry.path().filename().string();
    // Only names of exactly the prefix plus six characters are considered.
    if (name.size() != kTrayFolderPrefix.size() + 6 || !name.starts_with(kTrayFolderPrefix)) {
      continue;
    }
    if (!is_stale_tray_folder(entry.path(), cutoff)) continue;
    std::error_code rm;
    // The image is removed first because remove deletes only empty folders; errors are ignored,
    // and only removed folders are counted.
    std::filesystem::remove(entry.path() / kTrayImage, rm);
    if (std::filesystem::remove(entry.path(), rm)) ++removed;
  }
  return removed;
}

Status build_tray(host::Host& host) {
  const char* tmp = std::getenv("TMPDIR");
  // TMPDIR is used only when it is absolute; folders written within the last ten minutes are kept.
  clear_stale_tray_folders(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp",
                           std::chrono::minutes(10));
  auto runtime = facilities::runtime_folder();
  return build_tray(host.platform(), tray_icon_png(),
                    runtime ? (*runtime / "vemo-tray").string() : std::string());
}

void on_tray_menu_event(platform::Platform& platform, ipc::EventSink& events,
                        const std::string& id) {
  if (id == "quit") {
    platform.quit(0);
    return;
  }
  if (id == "show_hide") {
    if (!platform.has_window(kMainWindow)) return;
    // A failed visibility query counts as hidden, so the window is shown.
    auto visible = platform.is_visible(kMainWindow);
    if (visible && *visible) {
      (void)platform.hide(kMainWindow);
    } else {
      show_main_window(platform, Unminimize::kNo);
    }
    return;
  }
  // These ids show the main window and then emit their event with a null payload; any other id
  // does nothing.
  const char* event = id == "new_chat"        ? "tray:new-chat"
                      : id == "settings"      ? "tray:settings"
                      : id == "notifications" ? "tray:notifications"
                                              : nullptr;
  if (event == nullptr) return;
  show_main_window(platform, Unminimize::kNo);
  events.emit(event, nullptr);
}

void on_tray_icon_event(platform::Platform& platform, const platform::TrayIconEvent& event) {
  using platform::TrayIconEvent;
  // Only the release of the left button on a click shows the window; every other icon event is
  // ignored.
  if (event.kind == TrayIconEvent::Kind::kClick && event.button == TrayIconEvent::Button::kLeft &&
      event.state == TrayIconEvent::ButtonState::kUp) {
    show_main_window(platform, Unminimize::kNo);
  }
}

}  // namespace vemo::app
