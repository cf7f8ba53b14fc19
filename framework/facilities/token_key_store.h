// The per-user key behind TokenSeal: kept in the platform's key store (the
// Secret Service) where one answers, else in a 0600 key file in the user's
// config folder. Calls may block on the key store (and on an unlock prompt),
// so callers run them on a worker. Each class is thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/facilities/token_seal.h"
#include "framework/platform/key_store.h"

namespace vemo::facilities {

// A key file holding the Base64 key; created 0600 (folder 0700) when missing.
// A damaged file is moved aside ("<path>.damaged-<unix seconds>", logged)
// and a new key made in its place.
class FileTokenKeySource : public TokenKeySource {
 public:
  explicit FileTokenKeySource(std::string path) : path_(std::move(path)) {}
  Result<std::string> key() override;
  // The key already in the file, or an error (also when there is none).
  Result<std::string> existing_key();
  const std::string& path() const { return path_; }

 private:
  std::string damaged_text() const;
  std::string path_;
};

// The key store's item that holds the key: the name of its schema
// ("<identifier>.TokenKey") and the label the keyring shows for it.
struct TokenKeyItem {
  std::string schema;
  std::string label;
};

// The key store's item of this application; falls back to the key file
// when no key store answers. A key file left from a start without the
// service is carried into the service, so tokens sealed then stay readable.
// The service may prompt (to unlock or create a keyring) only while no key
// file exists, and once per start: a user who dismissed the prompt keeps the
// key in the key file, and it moves into the service at a later start that
// the service answers without asking.
class UserTokenKeySource : public TokenKeySource {
 public:
  // Without an item or a store only the key file is used.
  // `on_prompt` hears true when a prompt of the store is about to be shown
  // (the key waits for the user's answer) and false once that call is over;
  // it runs on the thread that asks for the key.
  UserTokenKeySource(std::string key_file, std::optional<TokenKeyItem> secret_item,
                     std::shared_ptr<platform::KeyStore> store,
                     std::function<void(bool waiting)> on_prompt = nullptr);
  Result<std::string> key() override;
  // The key file's key while the Secret Service holds the key: values sealed
  // during a start without the service stay readable.
  std::vector<std::string> older_keys() override;

  // Where the last key came from: "secret-service" or "key-file" (empty before).
  std::string origin() const;

 private:
  FileTokenKeySource file_;
  std::optional<TokenKeyItem> secret_item_;
  std::shared_ptr<platform::KeyStore> store_;
  std::function<void(bool)> on_prompt_;
  std::string origin_;
};

// The key file in the user's config folder: $XDG_CONFIG_HOME (else ~/.config)
// followed by "<app folder>/token.key".
std::string default_token_key_file(std::string_view app_folder);

}  // namespace vemo::facilities
