// What command bodies and menu handlers may ask of the host: the generic
// host's interface, under the name the application's modules use.
#pragma once

#include "framework/host/host_api.h"

namespace vemo::app {

using host::HostApi;

}  // namespace vemo::app
