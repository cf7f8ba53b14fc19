#include "framework/facilities/token_key_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>
#include <libsecret/secret.h>

#include "framework/base/posix/environment.h"
#include "framework/base/posix/make_directories.h"
#include "framework/base/posix/os_error.h"
#include "framework/base/posix/parent_folder.h"
#include "framework/base/posix/read_file.h"
#include "framework/base/posix/unique_fd.h"
#include "framework/base/posix/write_all.h"

namespace vemo::facilities {
namespace {

// The schema borrows `item`'s name, so it lives no longer than the item.
SecretSchema key_schema(const TokenKeyItem& item) {
  return SecretSchema{
      item.schema.c_str(),
      SECRET_SCHEMA_NONE,
      {{"purpose", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
}
constexpr const char* kPurpose = "workspace-token-protection";

// A connection to the Secret Service that carries out at most one of the
// service's prompts (unlocking a keyring, creating one), and none unless
// `allow_prompts` is set: an operation that needs a prompt then fails at
// once, nothing shown.
struct QuietService {
  SecretService parent;
  gboolean allow_prompts;
  gboolean prompt_refused;  // an operation needed a prompt that was not shown
  gboolean prompted;        // a prompt was shown (and answered or dismissed)
};
struct QuietServiceClass {
  SecretServiceClass parent_class;
};

G_DEFINE_TYPE(QuietService, quiet_service, SECRET_TYPE_SERVICE)

constexpr const char* kPromptRefused = "the Secret Service asks for a prompt";
// Marks the results of refused prompts.
char refused_tag;

// Whether the next prompt may be shown; marks it shown or refused.
bool take_prompt(QuietService* self) {
  if (!self->allow_prompts) {
    self->prompt_refused = TRUE;
    return false;
  }
  self->allow_prompts = FALSE;
  self->prompted = TRUE;
  return true;
}

void quiet_service_prompt_async(SecretService* service, SecretPrompt* prompt,
                                const GVariantType* return_type, GCancellable* cancellable,
                                GAsyncReadyCallback callback, gpointer user_data) {
  if (!take_prompt(reinterpret_cast<QuietService*>(service))) {
    GTask* task = g_task_new(service, cancellable, callback, user_data);
    g_task_set_source_tag(task, &refused_tag);
    g_task_return_new_error(task, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s", kPromptRefused);
    g_object_unref(task);
    return;
  }
  SECRET_SERVICE_CLASS(quiet_service_parent_class)
      ->prompt_async(service, prompt, return_type, cancellable, callback, user_data);
}

GVariant* quiet_service_prompt_finish(SecretService* service, GAsyncResult* result,
                                      GError** error) {
  if (G_IS_TASK(result) && g_task_get_source_tag(G_TASK(result)) == &refused_tag) {
    return static_cast<GVariant*>(g_task_propagate_pointer(G_TASK(result), error));
  }
  return SECRET_SERVICE_CLASS(quiet_service_parent_class)->prompt_finish(service, result, error);
}

GVariant* quiet_service_prompt_sync(SecretService* service, SecretPrompt* prompt,
                                    GCancellable* cancellable, const GVariantType* return_type,
                                    GError** error) {
  if (!take_prompt(reinterpret_cast<QuietService*>(service))) {
    g_set_error(error, G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "%s", kPromptRefused);
    return nullptr;
  }
  return SECRET_SERVICE_CLASS(quiet_service_parent_class)
      ->prompt_sync(service, prompt, cancellable, return_type, error);
}

void quiet_service_init(QuietService*) {}

void quiet_service_class_init(QuietServiceClass* klass) {
  klass->parent_class.prompt_async = quiet_service_prompt_async;
  klass->parent_class.prompt_finish = quiet_service_prompt_finish;
  klass->parent_class.prompt_sync = quiet_service_prompt_sync;
}

// One start's connection to the Secret Service; no service when none answers.
class SecretConnection {
 public:
  explicit SecretConnection(bool allow_prompts) {
    GError* error = nullptr;
    SecretService* service = secret_service_open_sync(quiet_service_get_type(), nullptr,
                                                      SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
    if (error) {
      error_ = error->message;
      g_error_free(error);
    }
    service_ = reinterpret_cast<QuietService*>(service);
    if (service_) service_->allow_prompts = allow_prompts ? TRUE : FALSE;
  }
  ~SecretConnection() {
    if (service_) g_object_unref(service_);
  }
  SecretConnection(const SecretConnection&) = delete;
  SecretConnection& operator=(const SecretConnection&) = delete;

  SecretService* service() const { return service_ ? &service_->parent : nullptr; }
  const std::string& error() const { return error_; }
  // Whether an operation of this connection needed a prompt, shown or not.
  bool needed_prompt() const {
    return service_ && (service_->prompt_refused || service_->prompted);
  }

 private:
  QuietService* service_ = nullptr;
  std::string error_;
};

GHashTable* key_attributes() {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("purpose"), const_cast<char*>(kPurpose));
  return attributes;
}

struct LookupOutcome {
  bool service_answered = false;
  std::optional<std::string> key;  // set when an item exists and decodes
  std::string error;
};

LookupOutcome lookup_secret_key(SecretConnection& secrets, const TokenKeyItem& item) {
  LookupOutcome out;
  GError* error = nullptr;
  const SecretSchema schema = key_schema(item);
  GHashTable* attributes = key_attributes();
  SecretValue* value =
      secret_service_lookup_sync(secrets.service(), &schema, attributes, nullptr, &error);
  g_hash_table_unref(attributes);
  if (error) {
    out.error = error->message;
    g_error_free(error);
    return out;
  }
  // Nothing found behind a prompt that was refused or dismissed is no
  // answer: the item may be locked away.
  if (!value && secrets.needed_prompt()) {
    out.error = kPromptRefused;
    return out;
  }
  out.service_answered = true;
  if (value) {
    const gchar* text = secret_value_get_text(value);
    if (auto raw = text ? base64_decode(text) : std::nullopt;
        raw && raw->size() == TokenSeal::kKeyBytes) {
      out.key = *raw;
    } else {
      out.error = "the key item in the Secret Service is damaged";
    }
    secret_value_unref(value);
  }
  return out;
}

Status store_secret_key(SecretConnection& secrets, const TokenKeyItem& item,
                        const std::string& key) {
  GError* error = nullptr;
  std::string text = base64_encode(key);
  const SecretSchema schema = key_schema(item);
  GHashTable* attributes = key_attributes();
  SecretValue* value = secret_value_new(text.c_str(), -1, "text/plain");
  gboolean stored =
      secret_service_store_sync(secrets.service(), &schema, attributes, SECRET_COLLECTION_DEFAULT,
                                item.label.c_str(), value, nullptr, &error);
  secret_value_unref(value);
  g_hash_table_unref(attributes);
  if (error) {
    std::string why = error->message;
    g_error_free(error);
    return make_error(why);
  }
  if (!stored) return make_error("the Secret Service did not store the key");
  return ok_status();
}

}  // namespace

bool session_bus_configured() {
  if (!posix::env_or_empty("DBUS_SESSION_BUS_ADDRESS").empty()) return true;
  std::string runtime = posix::env_or_empty("XDG_RUNTIME_DIR");
  struct stat st {};
  return !runtime.empty() && ::stat((runtime + "/bus").c_str(), &st) == 0;
}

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
    return make_error("the key file " + path_ + " is damaged");
  }
  // Keep the file private even if someone widened its mode.
  ::chmod(path_.c_str(), 0600);
  return *raw;
}

Result<std::string> FileTokenKeySource::key() {
  auto existing = existing_key();
  if (existing) return existing;
  if (!existing.error().starts_with("not found:")) return existing;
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

std::vector<std::string> UserTokenKeySource::older_keys() {
  if (origin_ != "secret-service") return {};
  auto from_file = file_.existing_key();
  if (!from_file) return {};
  return {*from_file};
}

UserTokenKeySource::UserTokenKeySource(std::string key_file,
                                       std::optional<TokenKeyItem> secret_item)
    : file_(std::move(key_file)), secret_item_(std::move(secret_item)) {}

std::string UserTokenKeySource::origin() const { return origin_; }

Result<std::string> UserTokenKeySource::key() {
  if (secret_item_ && session_bus_configured()) {
    // A key file means the key could not go into the Secret Service on an
    // earlier start (none answered, or its prompt was dismissed): the key
    // stays there until the service answers without asking. Only a start
    // with no key anywhere lets the service prompt.
    struct stat st {};
    const bool key_in_file = ::stat(file_.path().c_str(), &st) == 0;
    SecretConnection secrets(!key_in_file);
    if (secrets.service()) {
      auto found = lookup_secret_key(secrets, *secret_item_);
      if (found.service_answered) {
        if (found.key) {
          origin_ = "secret-service";
          return *found.key;
        }
        if (!found.error.empty()) return make_error(found.error);
        // No item yet: adopt the key file's key if one exists, else a new key.
        auto from_file = file_.existing_key();
        std::string key = from_file ? *from_file : random_token_key();
        if (store_secret_key(secrets, *secret_item_, key)) {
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
