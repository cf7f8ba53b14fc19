#include "framework/facilities/minisign.h"

#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "framework/facilities/token_seal.h"

namespace vemo::facilities {
namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' '))
    s.remove_suffix(1);
  while (!s.empty() && (s.front() == ' ' || s.front() == '\n' || s.front() == '\r'))
    s.remove_prefix(1);
  return s;
}

std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    out.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

// The text itself when it already reads as a minisign file, else its Base64 decoding.
std::string unwrap(std::string_view text) {
  text = trim(text);
  if (text.starts_with(kUntrusted)) return std::string(text);
  if (auto decoded = base64_decode(text); decoded && trim(*decoded).starts_with(kUntrusted)) {
    return std::string(trim(*decoded));
  }
  return std::string(text);
}

}  // namespace

Result<MinisignPublicKey> MinisignPublicKey::parse(std::string_view text) {
  std::string whole = unwrap(text);
  std::string_view line = whole;
  if (line.starts_with(kUntrusted)) {
    auto lines = lines_of(whole);
    if (lines.size() < 2) return make_error("the updater public key has no key line");
    line = lines[1];
  }
  auto raw = base64_decode(trim(line));
  if (!raw || raw->size() != 42) return make_error("the updater public key is not a minisign key");
  if (raw->compare(0, 2, "Ed") != 0)
    return make_error("the updater public key uses an unknown algorithm");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), raw->data() + 2, 8);
  std::memcpy(key.key.data(), raw->data() + 10, 32);
  return key;
}

std::string MinisignPublicKey::key_id_text() const {
  std::string out;
  for (int i = 7; i >= 0; --i) out += fmt::format("{:02X}", key_id[static_cast<size_t>(i)]);
  return out;
}

Result<MinisignSignature> MinisignSignature::parse(std::string_view text) {
  std::string whole = unwrap(text);
  auto lines = lines_of(whole);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return make_error("the update signature is not a minisign signature");
  }
  auto raw = base64_decode(trim(lines[1]));
  if (!raw || raw->size() != 74) return make_error("the update signature line is damaged");
  MinisignSignature sig;
  if (raw->compare(0, 2, "ED") == 0) {
    sig.prehashed = true;
  } else if (raw->compare(0, 2, "Ed") != 0) {
    return make_error("the update signature uses an unknown algorithm");
  }
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, 64);
  sig.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = base64_decode(trim(lines[3]));
  if (!global || global->size() != 64)
    return make_error("the update signature's global signature is damaged");
  std::memcpy(sig.global_signature.data(), global->data(), 64);
  return sig;
}

Blake2bStream::Blake2bStream() {
  if (sodium_init() < 0) std::abort();
  crypto_generichash_init(&state_, nullptr, 0, kDigestBytes);
}

void Blake2bStream::update(const void* data, size_t size) {
  crypto_generichash_update(&state_, static_cast<const unsigned char*>(data), size);
}

std::array<unsigned char, Blake2bStream::kDigestBytes> Blake2bStream::finish() {
  std::array<unsigned char, kDigestBytes> out{};
  crypto_generichash_final(&state_, out.data(), out.size());
  return out;
}

Status check_signer(const MinisignPublicKey& key, const MinisignSignature& sig) {
  if (sig.key_id != key.key_id) {
    MinisignPublicKey other;
    other.key_id = sig.key_id;
    return make_error(fmt::format("the update is signed with key {}, not with the updater's key {}",
                                  other.key_id_text(), key.key_id_text()));
  }
  if (!sig.prehashed) return make_error("legacy minisign signatures are not accepted for updates");
  return ok_status();
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                       const std::array<unsigned char, Blake2bStream::kDigestBytes>& digest) {
  if (auto st = check_signer(key, sig); !st) return st;
  if (crypto_sign_verify_detached(sig.signature.data(), digest.data(), digest.size(),
                                  key.key.data()) != 0) {
    return make_error("the update's signature does not match the downloaded file");
  }
  return verify_trusted_comment(key, sig);
}

Status verify_trusted_comment(const MinisignPublicKey& key, const MinisignSignature& sig) {
  if (auto st = check_signer(key, sig); !st) return st;
  std::string global(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
  global += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global.data()),
                                  global.size(), key.key.data()) != 0) {
    return make_error("the trusted comment of the update's signature has been altered");
  }
  return ok_status();
}

Status verify_minisign(const MinisignPublicKey& key, const MinisignSignature& sig,
                       std::string_view file) {
  Blake2bStream hash;
  hash.update(file.data(), file.size());
  return verify_minisign(key, sig, hash.finish());
}

}  // namespace vemo::facilities
