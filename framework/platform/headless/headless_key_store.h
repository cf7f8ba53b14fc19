// The in-memory key store of the headless platform. Test knobs make it
// missing (no session opens) or locked: then every call needs a prompt, which
// the gate may refuse and the "user" accepts (the store opens) or dismisses.
//
// Thread-safety: every method locks the store's state.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/platform/key_store.h"

namespace vemo::platform {

class HeadlessKeyStore : public KeyStore {
 public:
  enum class Prompt { kDismissed, kAccepted };

  Result<std::unique_ptr<KeyStoreSession>> open(PromptGate may_prompt) override;

  void set_available(bool available);
  // Locked, the store answers only after a prompt; `answer` is the user's.
  void set_locked(bool locked, Prompt answer = Prompt::kDismissed);
  // The item's text as the store holds it, locked or not.
  std::optional<std::string> secret(const KeyStoreItem& item) const;
  void put(const KeyStoreItem& item, const std::string& secret);
  // How many prompts were shown (accepted or dismissed).
  int prompts_shown() const;

 private:
  class Session;
  static std::string key_of(const KeyStoreItem& item);
  // The lock as the next call of a session finds it, after any prompt.
  Status unlock_for_call(const PromptGate& may_prompt);

  mutable std::mutex mutex_;  // guards everything below
  bool available_ = true;
  bool locked_ = false;
  Prompt answer_ = Prompt::kDismissed;
  int prompts_shown_ = 0;
  std::map<std::string, std::string> items_;  // by key_of()
};

}  // namespace vemo::platform
