// The tray icon: its menu and image (build_tray, once at start-up), the
// handler of its menu items (which sees every menu click of the process, see
// AppMenu::on_click) and the handler of the icon's own events.
#pragma once

#include <chrono>
#include <filesystem>
#include <span>
#include <string>

#include "framework/base/result.h"
#include "framework/ipc/command_call.h"
#include "framework/platform/menu_model.h"
#include "framework/platform/platform.h"

namespace vemo::host {
class Host;
}  // namespace vemo::host

namespace vemo::app {

// The tray menu, in order.
platform::Menu tray_menu();

// Builds the tray on `platform` from the PNG `image`: the first failure is
// returned, except that an image the platform cannot show leaves the tray
// without one. Icon events go to on_tray_icon_event. The image file goes into
// `icon_folder` (empty: a private temporary folder of the platform's).
Status build_tray(platform::Platform& platform, std::span<const unsigned char> image,
                  const std::string& icon_folder = {});
// With the embedded image, on the host's platform (the start-up hook's tray):
// the image lives in the runtime folder, overwritten at each start, and the
// temporary image folders that earlier starts left behind are cleared.
Status build_tray(host::Host& host);

// Removes the folders "vemo-tray-XXXXXX" directly under `folder` that belong to
// this user, hold nothing but the tray image and were last written more than
// `min_age` ago (one written just now may be another running start's). Returns
// how many were removed; nothing else is touched.
int clear_stale_tray_folders(const std::filesystem::path& folder, std::chrono::seconds min_age);

// Clicks on menu items, by id; acts only on the tray's ids. Failures are
// ignored. Main thread.
void on_tray_menu_event(platform::Platform& platform, ipc::EventSink& events,
                        const std::string& id);
// A left-button release shows and focuses `main`; other events do nothing.
void on_tray_icon_event(platform::Platform& platform, const platform::TrayIconEvent& event);

}  // namespace vemo::app
