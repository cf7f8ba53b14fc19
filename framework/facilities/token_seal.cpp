/*
 * Implements sealing with libsodium: the Base64 helpers and random keys the key sources use, and
 * TokenSeal, which fetches its key lazily from a TokenKeySource and encrypts each token with
 * XChaCha20-Poly1305, with the workspace id as associated data. Every entry point calls
 * ensure_sodium first, so the library is initialised once before any use. A sealed value is
 * kPrefix followed by Base64 of nonce, ciphertext and tag, and unseal tries the current key before
 * any older keys.
 */
#include "framework/facilities/token_seal.h"

#include <sodium.h>

namespace vemo::facilities {
namespace {

struct SodiumInit {
  SodiumInit() {
    if (sodium_init() < 0) std::abort();
  }
};
// A function-local static is initialised once even under concurrent first calls; a failed
// sodium_init aborts, since no crypto call can run without it.
void ensure_sodium() { static SodiumInit once; }

}  // namespace

std::string base64_encode(std::string_view bytes) {
  ensure_sodium();
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the NUL: 32 bytes give 45, trimmed to 44 characters.
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::optional<std::string> base64_decode(std::string_view text) {
  ensure_sodium();
  // Room for the decoded bytes: 44 characters give 36 bytes, enough for a 32-byte key.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  const char* end = nullptr;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(),
                        text.size(), nullptr, &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  out.resize(len);
  return out;
}

std::string random_token_key() {
  ensure_sodium();
  std::string key(TokenSeal::kKeyBytes, '\0');
  randombytes_buf(key.data(), key.size());
  return key;
}

TokenSeal::TokenSeal(std::shared_ptr<TokenKeySource> keys) : keys_(std::move(keys)) {
  ensure_sodium();
}

bool TokenSeal::is_sealed(std::string_view value) { return value.starts_with(kPrefix); }

Result<std::string> TokenSeal::current_key() {
  std::lock_guard lock(mutex_);
  if (key_) return *key_;
  if (!keys_) return make_error("no key for token protection");
  // A failed fetch is not cached, so the next call asks the source again.
  auto key = keys_->key();
  if (!key) return key;
  if (key->size() != kKeyBytes) return make_error("the token protection key is damaged");
  key_ = *key;
  // Older keys are read once, together with the first successful key; keys of the wrong size and a
  // copy of the current key are dropped.
  for (auto& k : keys_->older_keys()) {
    if (k.size() == kKeyBytes && k != *key_) older_.push_back(std::move(k));
  }
  return *key_;
}

Result<std::string> TokenSeal::seal(std::string_view id, std::string_view token) {
  auto key = current_key();
  if (!key) return make_error("cannot protect the token: " + key.error());
  // Box layout: a 24-byte nonce, ciphertext as long as the token, then a 16-byte tag; a 7-byte
  // token gives 47 bytes, which is 64 Base64 characters after the prefix.
  std::string box(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + token.size() +
                      crypto_aead_xchacha20poly1305_ietf_ABYTES,
                  '\0');
  auto* nonce = reinterpret_cast<unsigned char*>(box.data());
  randombytes_buf(nonce, crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(
      nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES, &written,
      reinterpret_cast<const unsigned char*>(token.data()), token.size(),
      reinterpret_cast<const unsigned char*>(id.data()), id.size(), nullptr, nonce,
      reinterpret_cast<const unsigned char*>(key->data()));
  box.resize(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + written);
  return std::string(kPrefix) + base64_encode(box);
}

std::optional<std::string> TokenSeal::unseal(std::string_view id, std::string_view sealed) {
  if (!is_sealed(sealed)) return std::nullopt;
  auto box = base64_decode(sealed.substr(kPrefix.size()));
  constexpr size_t kOverhead =
      crypto_aead_xchacha20poly1305_ietf_NPUBBYTES + crypto_aead_xchacha20poly1305_ietf_ABYTES;
  // A box shorter than nonce plus tag (40 bytes) cannot hold any token.
  if (!box || box->size() < kOverhead) return std::nullopt;
  auto key = current_key();
  // Without a current key, older keys are not tried either.
  if (!key) return std::nullopt;
  const auto* nonce = reinterpret_cast<const unsigned char*>(box->data());
  auto open_with = [&](const std::string& k) -> std::optional<std::string> {
    std::string plain(box->size() - kOverhead, '\0');
    unsigned long long len = 0;
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char*>(plain.data()), &len, nullptr,
            nonce + crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
            box->size() - crypto_aead_xchacha20poly1305_ietf_NPUBBYTES,
            reinterpret_cast<const unsigned char*>(id.data()), id.size(), nonce,
            reinterpret_cast<const unsigned char*>(k.data())) != 0) {
      return std::nullopt;
    }
    plain.resize(len);
    return plain;
  };
  if (auto plain = open_with(*key)) return plain;
  std::vector<std::string> older;
  {
    std::lock_guard lock(mutex_);
    // Older keys are copied under the lock and tried outside it, so decryption never holds the
    // mutex.
    older = older_;
  }
  for (const auto& k : older) {
    if (auto plain = open_with(k)) return plain;
  }
  return std::nullopt;
}

}  // namespace vemo::facilities
