// How a facility hands work that waits (disk, D-Bus, network) to the
// asynchronous runtime. The host passes the runtime's spawn function.
#pragma once

#include <functional>

namespace vemo::facilities {

using Spawner = std::function<void(std::function<void()>)>;

}  // namespace vemo::facilities
