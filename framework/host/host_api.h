// What command bodies and menu handlers may ask of the host. The host
// implements it; every operation it offers is thread-safe and is carried out
// on the main thread in the order the caller issued it.
#pragma once

#include "framework/ipc/command_call.h"

namespace vemo::host {

class HostApi {
 public:
  virtual ~HostApi() = default;

  // Broadcast of events to the pages that carry the bridge.
  virtual ipc::EventSink& events() = 0;
};

}  // namespace vemo::host
