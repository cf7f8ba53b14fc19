// Verification of minisign signatures: Ed25519 over the BLAKE2b-512 hash of
// the file ("ED" signatures), plus the global signature that binds the
// trusted comment. Legacy signatures over the whole file ("Ed") are refused,
// so a package can be hashed while it downloads. Stateless and thread-safe,
// apart from Blake2bStream, which belongs to one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include <sodium.h>

#include "framework/base/result.h"

namespace vemo::facilities {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};

  // Accepts the key line ("RWQ…"), the two-line key file, or the key file as
  // Base64 text (the form of the updater setting).
  static Result<MinisignPublicKey> parse(std::string_view text);
  // The id as minisign prints it (16 hexadecimal digits).
  std::string key_id_text() const;
};

struct MinisignSignature {
  bool prehashed = false;
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};

  // Accepts the signature file's text or that text as Base64.
  static Result<MinisignSignature> parse(std::string_view text);
};

class Blake2bStream {
 public:
  static constexpr size_t kDigestBytes = 64;
  Blake2bStream();
  void update(const void* data, size_t size);
  std::array<unsigned char, kDigestBytes> finish();

 private:
  crypto_generichash_state state_{};
};

// Checks that the signature is a prehashed one made by `key` (its key id).
Status check_signer(const MinisignPublicKey& key, const MinisignSignature& sig);

// Checks key id and algorithm and the global signature over signature +
// trusted comment: the comment is then the signer's. Needs no file.
Status verify_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& sig);

// Checks key id, algorithm, the file signature over `digest` (BLAKE2b-512 of
// the file) and the global signature over signature + trusted comment.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                       const std::array<unsigned char, Blake2bStream::kDigestBytes>& digest);

// The same for a file held in memory.
Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                       std::string_view file);

}  // namespace vemo::facilities
