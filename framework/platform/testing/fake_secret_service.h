// A small stand-in for the desktop's Secret Service, for tests: owns
// org.freedesktop.secrets on the session bus from a thread of its own
// (BusServiceThread), with
// one keyring (the default collection) that may be missing, locked or open.
// Unlocking or creating the keyring needs a prompt, which the fake's "user"
// dismisses or accepts, or which the fake refuses to offer at all. Plain
// sessions only (the secrets travel unencrypted on the private test bus).
//
// Thread-safety: the setters and readers lock the state the service thread
// works on.
#pragma once

#include <gio/gio.h>

#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/platform/testing/bus_service_thread.h"

namespace vemo::platform::testing {

// Fakes the Secret Service for tests, with one mutex guarding a single keyring's state, the answer
// its user gives to prompts, and the items it holds, keyed by their "purpose" attribute. Tests set
// this state through reset(), prompt_on_create() and open_keyring() and read it back through
// prompts_shown() and items(). Meanwhile on_call and on_property answer the bus on the service
// thread. register_objects runs there first, before the name is taken, and keeps the parsed XML
// that new_prompt needs. Unlocking a locked keyring, creating a missing one, or creating an item
// after prompt_on_create() each answers with a prompt path. A later Prompt or Dismiss call on that
// path runs the stored closure and emits Completed.
class FakeSecretService {
 public:
  // Besides kLocked, kMissing also counts as locked in on_call, so a missing keyring hides its
  // items and refuses reads.
  enum class Keyring { kMissing, kLocked, kOpen };
  // The answer is read when the client calls Prompt, not when the prompt is made, so a reset() in
  // between changes the outcome; kRefused offers no prompt and fails with AccessDenied.
  enum class Prompt { kDismissed, kAccepted, kRefused };

  // True once the service owns its name.
  bool start() { return bus_.start(); }

  // The keyring's state, what the user does with a prompt, and the items
  // (attributes "purpose" → secret) it holds.
  void reset(Keyring keyring, Prompt prompt, std::map<std::string, std::string> items = {}) {
    // Pending prompts and the prompt counter survive a reset, so a prompt made before it can still
    // be answered, under the new settings.
    std::lock_guard lock(mutex_);
    keyring_ = keyring;
    prompt_ = prompt;
    items_ = std::move(items);
    prompts_shown_ = 0;
    // Cleared here, so prompt_on_create() must be called after reset().
    prompt_on_create_ = false;
  }
  // Every new item needs a prompt too (as some services ask before each
  // creation); the user answers it as set by reset().
  void prompt_on_create() {
    std::lock_guard lock(mutex_);
    prompt_on_create_ = true;
  }
  // The keyring opened by other means (the user logged in).
  void open_keyring() {
    std::lock_guard lock(mutex_);
    // From kMissing this also makes the collection exist, with no prompt counted and the items
    // left as they are.
    keyring_ = Keyring::kOpen;
  }
  int prompts_shown() {
    std::lock_guard lock(mutex_);
    return prompts_shown_;
  }
  std::map<std::string, std::string> items() {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  static constexpr const char* kRoot = "/org/freedesktop/secrets";
  static constexpr const char* kCollection = "/org/freedesktop/secrets/collection/login";
  static constexpr const char* kAlias = "/org/freedesktop/secrets/aliases/default";
  static constexpr const char* kSession = "/org/freedesktop/secrets/session/s1";

  static constexpr const char* kXml =
      "<node>"
      "<interface name='org.freedesktop.Secret.Service'>"
      "<method name='OpenSession'><arg type='s' direction='in'/><arg type='v' direction='in'/>"
      "<arg type='v' direction='out'/><arg type='o' direction='out'/></method>"
      "<method name='CreateCollection'><arg type='a{sv}' direction='in'/>"
      "<arg type='s' direction='in'/><arg type='o' direction='out'/>"
      "<arg type='o' direction='out'/></method>"
      "<method name='SearchItems'><arg type='a{ss}' direction='in'/>"
      "<arg type='ao' direction='out'/><arg type='ao' direction='out'/></method>"
      "<method name='Unlock'><arg type='ao' direction='in'/><arg type='ao' direction='out'/>"
      "<arg type='o' direction='out'/></method>"
      "<method name='GetSecrets'><arg type='ao' direction='in'/><arg type='o' direction='in'/>"
      "<arg type='a{o(oayays)}' direction='out'/></method>"
      "<method name='ReadAlias'><arg type='s' direction='in'/><arg type='o' direction='out'/>"
      "</method>"
      "<property name='Collections' type='ao' access='read'/>"
      "</interface>"
      "<interface name='org.freedesktop.Secret.Collection'>"
      "<method name='CreateItem'><arg type='a{sv}' direction='in'/>"
      "<arg type='(oayays)' direction='in'/><arg type='b' direction='in'/>"
      "<arg type='o' direction='out'/><arg type='o' direction='out'/></method>"
      "<property name='Items' type='ao' access='read'/>"
      "<property name='Label' type='s' access='read'/>"
      "<property name='Locked' type='b' access='read'/>"
      "<property name='Created' type='t' access='read'/>"
      "<property name='Modified' type='t' access='read'/>"
      "</interface>"
      "<interface name='org.freedesktop.Secret.Prompt'>"
      "<method name='Prompt'><arg type='s' direction='in'/></method>"
      "<method name='Dismiss'/>"
      "<signal name='Completed'><arg type='b'/><arg type='v'/></signal>"
      "</interface>"
      "</node>";

  // Each character that is not a letter or digit becomes '_', so a purpose such as "api-key" gives
  // ".../collection/login/api_key", an element D-Bus accepts in an object path.
  static std::string item_path(const std::string& purpose) {
    std::string path = std::string(kCollection) + "/";
    for (char c : purpose) path += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return path;
  }

  // Returns a new "ao" value that the caller passes on, either through an "@ao" slot or as a
  // property value.
  static GVariant* paths(const std::vector<std::string>& list) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("ao"));
    for (const auto& p : list) g_variant_builder_add(&b, "o", p.c_str());
    return g_variant_builder_end(&b);
  }

  static void fail(GDBusMethodInvocation* invocation, const char* name, const char* text) {
    g_dbus_method_invocation_return_dbus_error(invocation, name, text);
  }

  // A prompt object; its answer is decided when the client calls Prompt().
  // `accept` runs (under the lock) when the user accepts and gives the result;
  // a dismissal answers `dismissed` (a value of the same type: the library
  // does not finish its operation on a value of another type).
  std::string new_prompt(GDBusConnection* conn, std::function<GVariant*()> accept,
                         std::function<GVariant*()> dismissed) {
    // The counter is never reset, so paths run p1, p2, ... and each prompt gets its own path for
    // the object's lifetime.
    const std::string path = std::string(kRoot) + "/prompt/p" + std::to_string(++prompt_count_);
    prompts_[path] = {std::move(accept), std::move(dismissed)};
    static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {nullptr}};
    // interfaces[2] is the Prompt interface, because kXml declares it third; info_ is set by
    // register_objects, which has run before any call can arrive.
    g_dbus_connection_register_object(conn, path.c_str(), info_->interfaces[2], &vtable, this,
                                      nullptr, nullptr);
    return path;
  }

  static void on_call(GDBusConnection* conn, const gchar*, const gchar* path, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer user) {
    auto* self = static_cast<FakeSecretService*>(user);
    // One lock covers the whole handler, so every branch sees one consistent state; only the
    // Prompt branch releases it early.
    std::unique_lock lock(self->mutex_);
    const std::string m = method;
    const bool locked = self->keyring_ != Keyring::kOpen;
    if (m == "OpenSession") {
      const gchar* algorithm = nullptr;
      GVariant* input = nullptr;
      g_variant_get(params, "(&sv)", &algorithm, &input);
      g_variant_unref(input);
      // The session itself is not tracked: every plain session gets the same path and an empty
      // output value.
      if (std::string(algorithm) != "plain") {
        fail(invocation, "org.freedesktop.DBus.Error.NotSupported", "plain sessions only");
        return;
      }
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(vo)", g_variant_new_string(""), kSession));
    } else if (m == "ReadAlias") {
      // "/" is the Secret Service's way of saying that no such alias exists.
      const bool exists = self->keyring_ != Keyring::kMissing;
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(o)", exists ? kCollection : "/"));
    } else if (m == "SearchItems") {
      GVariantIter* iter = nullptr;
      g_variant_get(params, "(a{ss})", &iter);
      const gchar *key, *value;
      std::string purpose;
      while (g_variant_iter_next(iter, "{&s&s}", &key, &value)) {
        // Only the "purpose" attribute is matched; with none given, the key is "", which matches
        // an item stored under "".
        if (std::string(key) == "purpose") purpose = value;
      }
      g_variant_iter_free(iter);
      std::vector<std::string> found;
      if (self->items_.count(purpose)) found.push_back(item_path(purpose));
      const std::vector<std::string> none;
      g_dbus_method_invocation_return_value(
          invocation,
          g_variant_new("(@ao@ao)", paths(locked ? none : found), paths(locked ? found : none)));
    } else if (m == "GetSecrets") {
      GVariantBuilder b;
      g_variant_builder_init(&b, G_VARIANT_TYPE("a{o(oayays)}"));
      for (const auto& [purpose, secret] : self->items_) {
        // A locked keyring yields an empty dictionary; an open one returns every item, whatever
        // paths were asked for.
        if (locked) break;
        GVariant* bytes =
            g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, secret.data(), secret.size(), 1);
        // Plain sessions carry no parameters, so the first byte array is empty and the secret
        // travels as raw bytes.
        GVariant* none = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
        g_variant_builder_add(&b, "{o(o@ay@ays)}", item_path(purpose).c_str(), kSession, none,
                              bytes, "text/plain");
      }
      g_dbus_method_invocation_return_value(
          invocation, g_variant_new("(@a{o(oayays)})", g_variant_builder_end(&b)));
    } else if (m == "Unlock") {
      // The caller owns this reference. It is either consumed by the reply below or captured by
      // the accept closure, which hands the list back on acceptance.
      GVariant* objects = g_variant_get_child_value(params, 0);
      if (!locked) {
        g_dbus_method_invocation_return_value(
            invocation, g_variant_new("(@ao@o)", objects, g_variant_new_object_path("/")));
      } else if (self->prompt_ == Prompt::kRefused) {
        g_variant_unref(objects);
        fail(invocation, "org.freedesktop.DBus.Error.AccessDenied", "unlocking is not allowed");
      } else {
        const std::string prompt = self->new_prompt(
            conn,
            [self, objects] {
              self->keyring_ = Keyring::kOpen;
              return objects;
            },
            [] { return paths({}); });
        const std::vector<std::string> none;
        g_dbus_method_invocation_return_value(
            invocation,
            g_variant_new("(@ao@o)", paths(none), g_variant_new_object_path(prompt.c_str())));
      }
    } else if (m == "CreateCollection") {
      if (self->keyring_ != Keyring::kMissing) {
        // An existing collection is returned with no prompt, locked or not; the requested
        // properties and alias are ignored.
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(oo)", kCollection, "/"));
      } else if (self->prompt_ == Prompt::kRefused) {
        fail(invocation, "org.freedesktop.DBus.Error.AccessDenied", "no new keyrings");
      } else {
        const std::string prompt = self->new_prompt(
            conn,
            [self] {
              self->keyring_ = Keyring::kOpen;
              return g_variant_new_object_path(kCollection);
            },
            [] { return g_variant_new_object_path("/"); });
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(oo)", "/", prompt.c_str()));
      }
    } else if (m == "CreateItem") {
      // A missing collection is checked first, so it reports NoSuchObject rather than IsLocked.
      if (self->keyring_ == Keyring::kMissing) {
        fail(invocation, "org.freedesktop.Secret.Error.NoSuchObject", "no such collection");
        return;
      }
      if (locked) {
        fail(invocation, "org.freedesktop.Secret.Error.IsLocked", "the collection is locked");
        return;
      }
      GVariant* properties = g_variant_get_child_value(params, 0);
      GVariant* secret = g_variant_get_child_value(params, 1);
      GVariant* attributes = g_variant_lookup_value(
          properties, "org.freedesktop.Secret.Item.Attributes", G_VARIANT_TYPE("a{ss}"));
      const gchar* purpose = nullptr;
      if (attributes) g_variant_lookup(attributes, "purpose", "&s", &purpose);
      // The secret struct is (session, parameters, value, content type); child 2 holds the
      // secret's bytes.
      GVariant* value = g_variant_get_child_value(secret, 2);
      gsize size = 0;
      const void* data = g_variant_get_fixed_array(value, &size, 1);
      const std::string key = purpose ? purpose : "";
      std::string text(static_cast<const char*>(data), size);
      g_variant_unref(value);
      if (attributes) g_variant_unref(attributes);
      g_variant_unref(secret);
      g_variant_unref(properties);
      // key and text are copied into the closure because every GVariant from params has been
      // released by now; the item exists only once the prompt is accepted.
      if (self->prompt_on_create_) {
        if (self->prompt_ == Prompt::kRefused) {
          fail(invocation, "org.freedesktop.DBus.Error.AccessDenied", "no new items");
          return;
        }
        // The item exists only once the user accepts; a dismissal answers
        // no item ("/"), which the client may take for success.
        const std::string prompt = self->new_prompt(
            conn,
            [self, key, text] {
              self->items_[key] = text;
              return g_variant_new_object_path(item_path(key).c_str());
            },
            [] { return g_variant_new_object_path("/"); });
        g_dbus_method_invocation_return_value(invocation,
                                              g_variant_new("(oo)", "/", prompt.c_str()));
        return;
      }
      // An item with the same purpose is overwritten; the replace flag in the call is not read.
      self->items_[key] = std::move(text);
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(oo)", item_path(key).c_str(), "/"));
    } else if (m == "Prompt" || m == "Dismiss") {
      // `path` is the object the client called. Both Prompt and Dismiss remove the entry, so a
      // second call on the same path gets NoSuchObject.
      auto it = self->prompts_.find(path);
      if (it == self->prompts_.end()) {
        fail(invocation, "org.freedesktop.Secret.Error.NoSuchObject", "no such prompt");
        return;
      }
      auto [accept, dismiss] = std::move(it->second);
      self->prompts_.erase(it);
      bool dismissed = true;
      GVariant* result = nullptr;
      if (m == "Prompt") {
        // Only Prompt counts as shown, and only Prompt with kAccepted accepts; Dismiss always ends
        // dismissed.
        ++self->prompts_shown_;
        if (self->prompt_ == Prompt::kAccepted) {
          dismissed = false;
          // accept runs under the lock, since it writes keyring_ or items_.
          result = accept();
        }
      }
      if (!result) result = dismiss();
      // The method reply goes out before Completed, so the client sees its Prompt call return and
      // then the signal.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      // Emitting needs none of the guarded state: `path`, `dismissed` and `result` are locals.
      lock.unlock();
      g_dbus_connection_emit_signal(conn, nullptr, path, "org.freedesktop.Secret.Prompt",
                                    "Completed", g_variant_new("(bv)", dismissed, result), nullptr);
    } else {
      // Reached, for example, by any method called on the collection or alias objects other than
      // CreateItem.
      fail(invocation, "org.freedesktop.DBus.Error.UnknownMethod", "not in this fake");
    }
  }

  // One vtable serves the root, collection and alias objects, so a property is chosen by its name
  // alone, whichever object was asked.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                               const gchar* property, GError**, gpointer user) {
    auto* self = static_cast<FakeSecretService*>(user);
    std::lock_guard lock(self->mutex_);
    const std::string p = property;
    if (p == "Collections") {
      return paths(self->keyring_ == Keyring::kMissing ? std::vector<std::string>{}
                                                       : std::vector<std::string>{kCollection});
    }
    if (p == "Items") {
      std::vector<std::string> list;
      for (const auto& [purpose, secret] : self->items_) list.push_back(item_path(purpose));
      return paths(list);
    }
    if (p == "Label") return g_variant_new_string("Login");
    if (p == "Locked") return g_variant_new_boolean(self->keyring_ != Keyring::kOpen);
    // Created and Modified, and any other name, read as 0.
    return g_variant_new_uint64(0);
  }

  std::vector<guint> register_objects(GDBusConnection* conn, GDBusNodeInfo* info) {
    // Kept for new_prompt; by the Register contract it stays valid while the service thread runs.
    info_ = info;
    static const GDBusInterfaceVTable vtable = {on_call, on_property, nullptr, {nullptr}};
    // The default alias is registered with the collection interface, so both paths show the same
    // keyring state.
    return {g_dbus_connection_register_object(conn, kRoot, info->interfaces[0], &vtable, this,
                                              nullptr, nullptr),
            g_dbus_connection_register_object(conn, kCollection, info->interfaces[1], &vtable, this,
                                              nullptr, nullptr),
            g_dbus_connection_register_object(conn, kAlias, info->interfaces[1], &vtable, this,
                                              nullptr, nullptr)};
  }

  GDBusNodeInfo* info_ = nullptr;  // service thread only
  std::mutex mutex_;               // guards the state below
  Keyring keyring_ = Keyring::kMissing;
  Prompt prompt_ = Prompt::kDismissed;
  std::map<std::string, std::string> items_;
  // Pending prompts by path: the closure run on acceptance and the one run on dismissal.
  std::map<std::string, std::pair<std::function<GVariant*()>, std::function<GVariant*()>>> prompts_;
  // Only names prompt paths; prompts_shown_ counts Prompt calls separately.
  int prompt_count_ = 0;
  int prompts_shown_ = 0;
  bool prompt_on_create_ = false;
  // Last: it stops first, while the state its handlers use is still there.
  BusServiceThread bus_{
      "org.freedesktop.secrets", kXml,
      [this](GDBusConnection* conn, GDBusNodeInfo* info) { return register_objects(conn, info); }};
};

}  // namespace vemo::platform::testing
