// The user's store of secrets (the desktop's keyring), as the layers above
// the platform see it: items found by their schema and attributes, each
// holding one text. The store may be missing, and may need the user to
// answer a prompt (to unlock a keyring, or to create one) before it answers;
// the caller decides whether a prompt may be shown.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "framework/base/result.h"

namespace vemo::platform {

struct KeyStoreItem {
  std::string schema;  // the kind of item, e.g. "<identifier>.TokenKey"
  std::string label;   // what the keyring shows for it
  std::vector<std::pair<std::string, std::string>> attributes;  // what finds it
};

// One conversation with the store; it lives no longer than the store.
// Thread-safety: it belongs to the thread that opened it; its calls may block
// on the store and on a prompt.
class KeyStoreSession {
 public:
  virtual ~KeyStoreSession() = default;
  // The item's text, or nullopt when the store answers that it holds none.
  // An error when the store does not answer, also when the item may lie
  // behind a prompt that was refused or dismissed.
  virtual Result<std::optional<std::string>> lookup(const KeyStoreItem& item) = 0;
  // Keeps `secret` as the item's text, in the default keyring.
  virtual Status store(const KeyStoreItem& item, const std::string& secret) = 0;
};

// Thread-safe: each session is a conversation of its own.
class KeyStore {
 public:
  // Asked, on the session's thread, each time one of the session's calls
  // needs a prompt; false refuses it, and the call fails at once with
  // nothing shown.
  using PromptGate = std::function<bool()>;

  virtual ~KeyStore() = default;
  // A session with the store, or an error when no store answers.
  virtual Result<std::unique_ptr<KeyStoreSession>> open(PromptGate may_prompt) = 0;
};

}  // namespace vemo::platform
