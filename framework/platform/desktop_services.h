// The desktop's services that the facilities use through the platform: the
// user's key store and the desktop's notifications.
#pragma once

#include <memory>

#include "framework/platform/key_store.h"
#include "framework/platform/notifier.h"

namespace vemo::platform {

// Either may be null where the desktop offers none.
struct DesktopServices {
  std::shared_ptr<KeyStore> key_store;
  std::shared_ptr<Notifier> notifier;
};

}  // namespace vemo::platform
