// The application's one top-level window, `main`: its label, and the one way
// the application brings it to the front (the tray, and a second launch
// handing over to the running instance).
#pragma once

#include "framework/platform/platform.h"

namespace vemo::app {

// The label of the window the configuration opens at start-up. The menu, the
// tray, the second-launch hand-over and the agent views all act on it.
inline constexpr const char* kMainWindow = "main";

// Whether bringing `main` to the front also restores it when minimised: a
// second launch does, the tray does not.
enum class Unminimize : bool { kNo, kYes };

// Shows `main`, un-minimises it when asked, then gives it the focus. Each step
// is attempted whatever the one before it did, and failures are ignored;
// without a window `main` nothing happens. Main thread.
void show_main_window(platform::Platform& platform, Unminimize unminimize);

}  // namespace vemo::app
