// GTK 3 + WebKitGTK 4.1 backend: one GtkWindow per window, holding a
// GtkOverlay whose main child is the window's own web view and whose overlay
// children are the child web views.
//
// Thread-safety: post_to_main() is safe from any thread; every other method
// runs on the thread that created the object, which runs the GTK main loop.
#pragma once

#include <memory>

#include "framework/platform/platform.h"

namespace vemo::platform {

// Initialises GTK (false when there is no display) and makes the backend.
std::unique_ptr<Platform> make_gtk_platform(int* argc, char*** argv);

}  // namespace vemo::platform
