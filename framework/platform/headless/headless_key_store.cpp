/*
 * Sessions from open() check the store's lock before each lookup or store; when locked they prompt
 * through the caller's gate, and an accepted prompt unlocks the store for every later call while a
 * dismissed one leaves it locked. Secrets live in one map under a text key built from the item's
 * schema and attributes.
 */
#include "framework/platform/headless/headless_key_store.h"

#include <utility>

namespace vemo::platform {

// Holds a plain pointer to its store, so the store must outlive every session it opens.
class HeadlessKeyStore::Session : public KeyStoreSession {
 public:
  Session(HeadlessKeyStore* store, PromptGate gate) : store_(store), gate_(std::move(gate)) {}

  Result<std::optional<std::string>> lookup(const KeyStoreItem& item) override {
    if (Status st = store_->unlock_for_call(gate_); !st) return make_error(st.error());
    return store_->secret(item);
  }
  Status store(const KeyStoreItem& item, const std::string& secret) override {
    if (Status st = store_->unlock_for_call(gate_); !st) return st;
    store_->put(item, secret);
    return ok_status();
  }

 private:
  HeadlessKeyStore* store_;
  PromptGate gate_;
};

Result<std::unique_ptr<KeyStoreSession>> HeadlessKeyStore::open(PromptGate may_prompt) {
  {
    std::lock_guard lock(mutex_);
    if (!available_) return make_error("no key store answers");
  }
  return std::unique_ptr<KeyStoreSession>(std::make_unique<Session>(this, std::move(may_prompt)));
}

// A refused or absent gate fails without a prompt and without counting one; only a prompt that
// runs is counted, accepted or dismissed.
Status HeadlessKeyStore::unlock_for_call(const PromptGate& may_prompt) {
  {
    std::lock_guard lock(mutex_);
    if (!locked_) return ok_status();
  }
  // The gate is the caller's: it runs without the lock.
  if (!may_prompt || !may_prompt()) return make_error("the key store asks for a prompt");
  std::lock_guard lock(mutex_);
  ++prompts_shown_;
  if (answer_ == Prompt::kDismissed) return make_error("the prompt was dismissed");
  locked_ = false;
  return ok_status();
}

void HeadlessKeyStore::set_available(bool available) {
  std::lock_guard lock(mutex_);
  available_ = available;
}

void HeadlessKeyStore::set_locked(bool locked, Prompt answer) {
  std::lock_guard lock(mutex_);
  locked_ = locked;
  answer_ = answer;
}

std::optional<std::string> HeadlessKeyStore::secret(const KeyStoreItem& item) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(key_of(item));
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void HeadlessKeyStore::put(const KeyStoreItem& item, const std::string& secret) {
  std::lock_guard lock(mutex_);
  items_[key_of(item)] = secret;
}

int HeadlessKeyStore::prompts_shown() const {
  std::lock_guard lock(mutex_);
  return prompts_shown_;
}

// Schema first, then each attribute as a line of its own: schema "s" with attribute a=1 gives
// "s\na=1".
std::string HeadlessKeyStore::key_of(const KeyStoreItem& item) {
  std::string key = item.schema;
  for (const auto& [name, value] : item.attributes) key += '\n' + name + '=' + value;
  return key;
}

}  // namespace vemo::platform
