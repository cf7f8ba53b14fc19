// Whether the session's message bus, which the desktop services answer on,
// can be reached.
#pragma once

namespace vemo::platform {

// True when a session bus can be reached without starting one.
bool session_bus_configured();

}  // namespace vemo::platform
