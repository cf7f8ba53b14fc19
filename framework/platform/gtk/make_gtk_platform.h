// The GTK 3 + WebKitGTK 4.1 platform, as the other layers see it: a factory
// for the platform (GtkPlatform). Call it on the thread that is to run the
// GTK main loop.
#pragma once

#include <memory>

#include "framework/platform/platform.h"

namespace vemo::platform {

// Initialises GTK (false when there is no display) and makes the platform.
std::unique_ptr<Platform> make_gtk_platform(int* argc, char*** argv);

}  // namespace vemo::platform
