// Protection of bearer tokens for the current user: a token is sealed with a
// per-user random key (authenticated encryption, bound to its workspace id)
// before it is written and unsealed after it is read. Sealed values carry a
// version prefix so that a plain value can be told apart and resealed.
// TokenSeal is thread-safe; the key is fetched once, on first use.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/base/result.h"

namespace vemo::facilities {

// Where the 32-byte sealing key comes from (Secret Service, key file, tests).
class TokenKeySource {
 public:
  virtual ~TokenKeySource() = default;
  // The key, created on first use where none exists yet.
  virtual Result<std::string> key() = 0;
  // Earlier keys that may still open values sealed before (tried after key()).
  virtual std::vector<std::string> older_keys() { return {}; }
};

class TokenSeal {
 public:
  static constexpr std::string_view kPrefix = "vemo-sealed:1:";
  static constexpr size_t kKeyBytes = 32;

  explicit TokenSeal(std::shared_ptr<TokenKeySource> keys);

  static bool is_sealed(std::string_view value);

  // The sealed text of `token` for workspace `id`, or an error when no key is at hand.
  Result<std::string> seal(std::string_view id, std::string_view token);

  // The token, or nothing when the value is damaged, belongs to another id or
  // was sealed under another key.
  std::optional<std::string> unseal(std::string_view id, std::string_view sealed);

 private:
  Result<std::string> current_key();

  std::shared_ptr<TokenKeySource> keys_;
  std::mutex mutex_;  // guards key_
  std::optional<std::string> key_;
  std::vector<std::string> older_;
};

std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);
// A fresh random key of TokenSeal::kKeyBytes bytes.
std::string random_token_key();

}  // namespace vemo::facilities
