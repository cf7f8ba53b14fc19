// Test-only remote control of the GTK platform (builds with VEMO_TEST_HOOKS):
// when VEMO_TEST_CONTROL names a socket path, the platform listens there for
// one JSON request per line and answers one JSON line each. It lets the
// end-to-end tests evaluate script in a page, read a window's state, and
// minimise or hide a window. Release builds carry none of it.
#pragma once

#include <memory>

namespace vemo::platform {

class GtkPlatform;

// Lives on the main thread, where it answers the requests.
class GtkTestControl {
 public:
  virtual ~GtkTestControl() = default;
  // nullptr unless test hooks are built in and the variable is set.
  static std::unique_ptr<GtkTestControl> start(GtkPlatform& platform);
};

}  // namespace vemo::platform
