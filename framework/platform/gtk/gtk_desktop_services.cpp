// Desktop services of the GTK platform.
#include "framework/platform/gtk/gtk_platform.h"

#include <memory>

#include "framework/platform/freedesktop/freedesktop_key_store.h"
#include "framework/platform/freedesktop/freedesktop_notifier.h"

namespace vemo::platform {

// The desktops GTK runs on answer on the session bus: the Secret Service and
// the notification service. Both are process-wide, so every platform object shares
// one of each.
DesktopServices GtkPlatform::desktop_services_impl() {
  assert_engine_thread();
  static const DesktopServices services{std::make_shared<FreedesktopKeyStore>(),
                                        std::make_shared<FreedesktopNotifier>()};
  return services;
}

}  // namespace vemo::platform
