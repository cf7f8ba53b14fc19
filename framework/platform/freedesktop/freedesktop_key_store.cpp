#include "framework/platform/freedesktop/freedesktop_key_store.h"

#include <libsecret/secret.h>

#include <string>
#include <utility>

#include "framework/platform/freedesktop/session_bus.h"

namespace vemo::platform {
namespace {

// A connection to the Secret Service that asks its gate before each of the
// service's prompts (unlocking a keyring, creating one) and shows none that
// the gate refuses: the operation that needed it then fails at once.
struct QuietService {
  SecretService parent;
  KeyStore::PromptGate* gate;  // owned by the session; null once it is gone
  gboolean prompt_refused;     // an operation needed a prompt that was not shown
  gboolean prompted;           // a prompt was shown (and answered or dismissed)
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
  if (!self->gate || !*self->gate || !(*self->gate)()) {
    self->prompt_refused = TRUE;
    return false;
  }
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

// The schema borrows the item's strings, so it lives no longer than the item.
SecretSchema item_schema(const KeyStoreItem& item) {
  SecretSchema schema{};
  schema.name = item.schema.c_str();
  schema.flags = SECRET_SCHEMA_NONE;
  std::size_t n = 0;
  for (const auto& [name, value] : item.attributes) {
    if (n + 1 == G_N_ELEMENTS(schema.attributes)) break;  // the last one ends the list
    schema.attributes[n++] = {name.c_str(), SECRET_SCHEMA_ATTRIBUTE_STRING};
  }
  return schema;
}

// The table borrows the item's strings too.
GHashTable* item_attributes(const KeyStoreItem& item) {
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  for (const auto& [name, value] : item.attributes) {
    g_hash_table_insert(attributes, const_cast<char*>(name.c_str()),
                        const_cast<char*>(value.c_str()));
  }
  return attributes;
}

std::string take_message(GError* error) {
  std::string message = error->message;
  g_error_free(error);
  return message;
}

class SecretServiceSession : public KeyStoreSession {
 public:
  SecretServiceSession(QuietService* service, KeyStore::PromptGate gate)
      : service_(service), gate_(std::move(gate)) {
    service_->gate = &gate_;
  }
  ~SecretServiceSession() override {
    service_->gate = nullptr;
    g_object_unref(service_);
  }
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;

  Result<std::optional<std::string>> lookup(const KeyStoreItem& item) override {
    GError* error = nullptr;
    const SecretSchema schema = item_schema(item);
    GHashTable* attributes = item_attributes(item);
    SecretValue* value =
        secret_service_lookup_sync(&service_->parent, &schema, attributes, nullptr, &error);
    g_hash_table_unref(attributes);
    if (error) return make_error(take_message(error));
    if (!value) {
      // Nothing found behind a prompt that was refused or dismissed is no
      // answer: the item may be locked away.
      if (needed_prompt()) return make_error(kPromptRefused);
      return std::optional<std::string>();
    }
    // A value that is not text reads as an empty (and so damaged) one.
    const gchar* text = secret_value_get_text(value);
    std::optional<std::string> out(text ? text : "");
    secret_value_unref(value);
    return out;
  }

  Status store(const KeyStoreItem& item, const std::string& secret) override {
    GError* error = nullptr;
    const SecretSchema schema = item_schema(item);
    GHashTable* attributes = item_attributes(item);
    SecretValue* value = secret_value_new(secret.c_str(), -1, "text/plain");
    gboolean stored =
        secret_service_store_sync(&service_->parent, &schema, attributes, SECRET_COLLECTION_DEFAULT,
                                  item.label.c_str(), value, nullptr, &error);
    secret_value_unref(value);
    g_hash_table_unref(attributes);
    if (error) return make_error(take_message(error));
    if (!stored) return make_error("the Secret Service did not store the key");
    return ok_status();
  }

 private:
  // Whether an operation of this session needed a prompt, shown or not.
  bool needed_prompt() const { return service_->prompt_refused || service_->prompted; }

  QuietService* service_;
  KeyStore::PromptGate gate_;
};

}  // namespace

Result<std::unique_ptr<KeyStoreSession>> FreedesktopKeyStore::open(PromptGate may_prompt) {
  if (!session_bus_configured()) return make_error("no session bus");
  GError* error = nullptr;
  SecretService* service = secret_service_open_sync(quiet_service_get_type(), nullptr,
                                                    SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!service) {
    return make_error(error ? take_message(error) : "the Secret Service does not answer");
  }
  if (error) g_error_free(error);
  return std::unique_ptr<KeyStoreSession>(std::make_unique<SecretServiceSession>(
      reinterpret_cast<QuietService*>(service), std::move(may_prompt)));
}

}  // namespace vemo::platform
