// Test-only trust in the certificate of the end-to-end tests' fake workspace
// server (builds with VEMO_TEST_HOOKS). Main thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace vemo::platform {

// When VEMO_TEST_TRUST_CERT names a PEM certificate, the web views accept it
// for 127.0.0.1. Does nothing in release builds or without the variable.
void apply_test_tls_trust(WebKitWebContext* context);

}  // namespace vemo::platform
