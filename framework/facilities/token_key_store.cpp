#include "framework/facilities/token_key_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "framework/base/posix/environment.h"
#include "framework/base/posix/make_directories.h"
#include "framework/base/posix/move_aside.h"
#include "framework/base/posix/os_error.h"
#include "framework/base/posix/parent_folder.h"
#include "framework/base/posix/read_file.h"
#include "framework/base/posix/unique_fd.h"
#include "framework/base/posix/write_all.h"
#include "framework/facilities/log.h"

namespace vemo::facilities {
namespace {

constexpr const char* kPurpose = "workspace-token-protection";

platform::KeyStoreItem key_item(const TokenKeyItem& item) {
  return {item.schema, item.label, {{"purpose", kPurpose}}};
}

struct LookupOutcome {
  bool service_answered = false;
  std::optional<std::string> key;  // set when an item exists and decodes
  std::string error;
};

LookupOutcome lookup_secret_key(platform::KeyStoreSession& secrets, const TokenKeyItem& item) {
  LookupOutcome out;
  auto found = secrets.lookup(key_item(item));
  if (!found) {
    out.error = found.error();
    return out;
  }
  out.service_answered = true;
  if (*found) {
    if (auto raw = base64_decode(**found); raw && raw->size() == TokenSeal::kKeyBytes) {
      out.key = *raw;
    } else {
      out.error = "the key item in the Secret Service is damaged";
    }
  }
  return out;
}

Status store_secret_key(platform::KeyStoreSession& secrets, const TokenKeyItem& item,
                        const std::string& key) {
  return secrets.store(key_item(item), base64_encode(key));
}

}  // namespace

std::string default_token_key_file(std::string_view app_folder) {
  std::string base = posix::env_or_empty("XDG_CONFIG_HOME");
  if (base.empty() || base[0] != '/') base = posix::env_or_empty("HOME") + "/.config";
  return base + "/" + std::string(app_folder) + "/token.key";
}

Result<std::string> FileTokenKeySource::existing_key() {
  auto text = posix::read_file_if_exists(path_);
  if (!text) return make_error(fmt::format("cannot read {}: {}", path_, text.error()));
  if (!text->has_value()) return make_error("not found: " + path_);
  std::string trimmed = **text;
  while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\r')) trimmed.pop_back();
  auto raw = base64_decode(trimmed);
  if (!raw || raw->size() != TokenSeal::kKeyBytes) {
    return make_error(damaged_text());
  }
  // Keep the file private even if someone widened its mode.
  ::chmod(path_.c_str(), 0600);
  return *raw;
}

Result<std::string> FileTokenKeySource::key() {
  auto existing = existing_key();
  if (existing) return existing;
  if (existing.error() == damaged_text()) {
    // Nothing sealed with the lost key can be opened again, but a new key
    // lets the user sign in again instead of failing at every sign-in.
    // Kept as "<path>.damaged-<unix seconds>[-N]" for whoever wants to look at it.
    auto aside = posix::move_aside(path_, "damaged", static_cast<std::int64_t>(::time(nullptr)));
    if (!aside) {
      return make_error(
          fmt::format("cannot move the damaged key file {} aside: {}", path_, aside.error()));
    }
    logger_for("app_lib::store")
        ->warn("the key file {} is damaged; it was moved to {} and a new key made", path_, *aside);
  } else if (!existing.error().starts_with("not found:")) {
    return existing;
  }
  const std::string folder = posix::parent_folder(path_);
  if (auto made = posix::make_directories(folder, 0700); !made) {
    return make_error(fmt::format("cannot create folder {}: {}", folder, made.error()));
  }
  std::string fresh = random_token_key();
  posix::UniqueFd fd(::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) {
    if (errno == EEXIST) return existing_key();  // another instance was faster
    return make_error(
        fmt::format("cannot create the key file {}: {}", path_, posix::last_os_error_text()));
  }
  Status written = posix::write_all(fd.get(), base64_encode(fresh) + "\n");
  if (written && ::fsync(fd.get()) != 0) written = make_error(posix::last_os_error_text());
  fd.reset();
  if (!written) {
    ::unlink(path_.c_str());
    return make_error(fmt::format("cannot write the key file {}: {}", path_, written.error()));
  }
  return fresh;
}

std::string FileTokenKeySource::damaged_text() const {
  return "the key file " + path_ + " is damaged";
}

std::vector<std::string> UserTokenKeySource::older_keys() {
  if (origin_ != "secret-service") return {};
  auto from_file = file_.existing_key();
  if (!from_file) return {};
  return {*from_file};
}

UserTokenKeySource::UserTokenKeySource(std::string key_file,
                                       std::optional<TokenKeyItem> secret_item,
                                       std::shared_ptr<platform::KeyStore> store,
                                       std::function<void(bool waiting)> on_prompt)
    : file_(std::move(key_file)),
      secret_item_(std::move(secret_item)),
      store_(std::move(store)),
      on_prompt_(std::move(on_prompt)) {}

std::string UserTokenKeySource::origin() const { return origin_; }

Result<std::string> UserTokenKeySource::key() {
  if (secret_item_ && store_) {
    // A key file means the key could not go into the Secret Service on an
    // earlier start (none answered, or its prompt was dismissed): the key
    // stays there until the service answers without asking. Only a start
    // with no key anywhere lets the service prompt, and only once.
    struct stat st {};
    bool may_prompt = ::stat(file_.path().c_str(), &st) != 0;
    bool prompted = false;
    // Whoever listens hears when the key waits for the user, and when that ends.
    struct PromptEnd {
      const std::function<void(bool)>& notify;
      const bool& prompted;
      ~PromptEnd() {
        if (prompted && notify) notify(false);
      }
    } prompt_end{on_prompt_, prompted};
    auto secrets = store_->open([this, &may_prompt, &prompted] {
      const bool allowed = std::exchange(may_prompt, false);
      if (allowed && !prompted && on_prompt_) on_prompt_(true);
      prompted = prompted || allowed;
      return allowed;
    });
    if (secrets) {
      auto found = lookup_secret_key(**secrets, *secret_item_);
      if (found.service_answered) {
        if (found.key) {
          origin_ = "secret-service";
          return *found.key;
        }
        if (!found.error.empty()) return make_error(found.error);
        // No item yet: adopt the key file's key if one exists, else a new key.
        auto from_file = file_.existing_key();
        std::string key = from_file ? *from_file : random_token_key();
        // A store that needed a prompt may count as done although the user
        // dismissed it and nothing was kept: only a lookup that finds the key
        // confirms it, else the key file keeps it.
        if (store_secret_key(**secrets, *secret_item_, key) &&
            (!prompted || lookup_secret_key(**secrets, *secret_item_).key == key)) {
          origin_ = "secret-service";
          return key;
        }
      }
    }
  }
  auto key = file_.key();
  if (key) origin_ = "key-file";
  return key;
}

}  // namespace vemo::facilities
