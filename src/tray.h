// The tray icon: its menu and image (build_tray, once at start-up), the
// handler of its menu items (which sees every menu click of the process, see
// AppMenu::on_click) and the handler of the icon's own events.
#pragma once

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

inline constexpr const char* kTrayWindow = "main";

// The tray menu, in order.
platform::Menu tray_menu();

// Builds the tray on `platform` from the PNG `image`: the first failure is
// returned, except that an image the platform cannot show leaves the tray
// without one. Icon events go to on_tray_icon_event.
Status build_tray(platform::Platform& platform, std::span<const unsigned char> image);
// With the embedded image, on the host's platform (the start-up hook's tray).
Status build_tray(host::Host& host);

// Clicks on menu items, by id; acts only on the tray's ids. Failures are
// ignored. Main thread.
void on_tray_menu_event(platform::Platform& platform, ipc::EventSink& events,
                        const std::string& id);
// A left-button release shows and focuses `main`; other events do nothing.
void on_tray_icon_event(platform::Platform& platform, const platform::TrayIconEvent& event);

}  // namespace vemo::app
