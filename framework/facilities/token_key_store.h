// The per-user key behind TokenSeal: kept in the Secret Service where one
// runs on the session bus, else in a 0600 key file in the user's config
// folder. Calls may block on D-Bus (and on an unlock prompt), so callers run
// them on a worker. Each class is thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "framework/facilities/token_seal.h"

namespace vemo::facilities {

// A key file holding the Base64 key; created 0600 (folder 0700) when missing.
class FileTokenKeySource : public TokenKeySource {
 public:
  explicit FileTokenKeySource(std::string path) : path_(std::move(path)) {}
  Result<std::string> key() override;
  // The key already in the file, or an error (also when there is none).
  Result<std::string> existing_key();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The Secret Service item that holds the key: the name of its schema
// ("<identifier>.TokenKey") and the label the keyring shows for it.
struct TokenKeyItem {
  std::string schema;
  std::string label;
};

// The Secret Service item of this application; falls back to the key file
// when no Secret Service answers. A key file left from a start without the
// service is carried into the service, so tokens sealed then stay readable.
// The service may prompt (to unlock or create a keyring) only while no key
// file exists, and once per start: a user who dismissed the prompt keeps the
// key in the key file, and it moves into the service at a later start that
// the service answers without asking.
class UserTokenKeySource : public TokenKeySource {
 public:
  // Without an item only the key file is used.
  UserTokenKeySource(std::string key_file, std::optional<TokenKeyItem> secret_item);
  Result<std::string> key() override;
  // The key file's key while the Secret Service holds the key: values sealed
  // during a start without the service stay readable.
  std::vector<std::string> older_keys() override;

  // Where the last key came from: "secret-service" or "key-file" (empty before).
  std::string origin() const;

 private:
  FileTokenKeySource file_;
  std::optional<TokenKeyItem> secret_item_;
  std::string origin_;
};

// The key file in the user's config folder: $XDG_CONFIG_HOME (else ~/.config)
// followed by "<app folder>/token.key".
std::string default_token_key_file(std::string_view app_folder);

// True when a session bus can be reached without starting one.
bool session_bus_configured();

}  // namespace vemo::facilities
