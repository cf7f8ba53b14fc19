// The key store of freedesktop desktops: the Secret Service on the session
// bus (libsecret). A session is one connection to the service, opened only
// when a session bus is there; the service's prompts (unlocking or creating
// a keyring) are shown only as the session's gate allows.
#pragma once

#include <memory>

#include "framework/platform/key_store.h"

namespace vemo::platform {

// Thread-safe: it keeps no state; each session is a connection of its own.
class FreedesktopKeyStore : public KeyStore {
 public:
  Result<std::unique_ptr<KeyStoreSession>> open(PromptGate may_prompt) override;
};

}  // namespace vemo::platform
