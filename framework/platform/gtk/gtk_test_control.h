// Test-only remote control of the GTK backend (builds with VEMO_TEST_HOOKS):
// when VEMO_TEST_CONTROL names a socket path, the backend listens there for
// one JSON request per line and answers one JSON line each. It lets the
// end-to-end tests evaluate script in a page, read a window's state, and
// minimise or hide a window. Release builds carry none of it.
#pragma once

#include <memory>

#include <webkit2/webkit2.h>

namespace vemo::platform {

// Test-only: when VEMO_TEST_TRUST_CERT names a PEM certificate, the web views
// accept it for 127.0.0.1 (the fake workspace server of the end-to-end tests).
// Does nothing in release builds or without the variable.
void apply_test_tls_trust(WebKitWebContext* context);

class GtkWindowBackend;

class GtkTestControl {
 public:
  virtual ~GtkTestControl() = default;
  // nullptr unless test hooks are built in and the variable is set.
  static std::unique_ptr<GtkTestControl> start(GtkWindowBackend& backend);
};

}  // namespace vemo::platform
