#include "framework/facilities/store_facility.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <mutex>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "framework/facilities/atomic_file.h"
#include "framework/facilities/facility_args.h"

namespace vemo::facilities {
namespace {

using ipc::Json;

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

bool truthy(const Json& v) {
  if (v.is_boolean()) return v.get<bool>();
  if (v.is_number()) return v.get<double>() > 0;
  return false;
}

}  // namespace

std::string default_store_folder(std::string_view app_folder) {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home ? home : "") + "/.local/share";
  }
  return base + "/" + std::string(app_folder);
}

Status check_store_path(const std::string& path) {
  if (path.empty()) return make_error("invalid store path: the file name is empty");
  if (path.find('\0') != std::string::npos || path.size() > 255) {
    return make_error("invalid store path: " + path);
  }
  if (path[0] == '/' || path[0] == '~' || path.find('\\') != std::string::npos) {
    return make_error("invalid store path: " + path + " is not a file name inside the data folder");
  }
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    std::string part = path.substr(start, end - start);
    if (part.empty() || part == "." || part == "..") {
      return make_error("invalid store path: " + path + " is not a file name inside the data folder");
    }
    start = end + 1;
  }
  return ok_status();
}

struct StoreFacility::Core : std::enable_shared_from_this<StoreFacility::Core> {
  struct Store {
    std::string path;       // the page's file name
    std::string full_path;  // inside the data folder
    Json data = Json::object();
    Json defaults = Json::object();
    bool auto_save = false;
    // Sealed tokens that could not be unsealed: invisible to the page, but
    // written back unchanged so that a key that is away for a while loses nothing.
    std::map<std::string, std::string> unreadable_tokens;
    std::mutex save_mutex;  // orders the saves of this store
  };

  Core(StoreSettings s, std::shared_ptr<TokenSeal> t, Spawner sp)
      : settings_(std::move(s)), seal_(std::move(t)), spawn_(std::move(sp)) {}

  bool handle(const std::string& command, ipc::CommandCall& call);
  void load(ipc::CommandCall& call);
  void save(const std::shared_ptr<Store>& store, SharedReply reply);
  void reload(const std::shared_ptr<Store>& store, SharedReply reply);
  Result<Json> read_file(const std::string& full_path, bool protect,
                         std::map<std::string, std::string>& unreadable);
  Status write_file(Store& store);
  std::shared_ptr<Store> find(int64_t rid);
  bool is_protected(const std::string& path) const { return path == settings_.protected_file; }

  StoreSettings settings_;
  std::shared_ptr<TokenSeal> seal_;
  Spawner spawn_;

  std::mutex mutex_;  // guards stores_, by_path_, next_rid_ and every Store's data
  std::map<int64_t, std::shared_ptr<Store>> stores_;
  std::map<std::string, int64_t> by_path_;
  int64_t next_rid_ = 1;
};

StoreFacility::StoreFacility(StoreSettings settings, std::shared_ptr<TokenSeal> seal, Spawner spawn)
    : core_(std::make_shared<Core>(std::move(settings), std::move(seal), std::move(spawn))) {}

bool StoreFacility::handle(const std::string& command, ipc::CommandCall& call) {
  return core_->handle(command, call);
}

std::shared_ptr<StoreFacility::Core::Store> StoreFacility::Core::find(int64_t rid) {
  std::lock_guard lock(mutex_);
  auto it = stores_.find(rid);
  return it == stores_.end() ? nullptr : it->second;
}

Result<Json> StoreFacility::Core::read_file(const std::string& full_path, bool protect,
                                      std::map<std::string, std::string>& unreadable) {
  auto text = read_whole_file(full_path);
  if (!text) {
    if (text.error().starts_with("not found:")) return Json(nullptr);
    return make_error(text.error());
  }
  Json data = Json::parse(*text, nullptr, false);
  if (data.is_discarded()) {
    return make_error(fmt::format("the store file {} is not valid JSON; it was left as it is", full_path));
  }
  if (!data.is_object()) {
    return make_error(
        fmt::format("the store file {} does not hold a JSON object; it was left as it is", full_path));
  }
  if (protect && data.contains(settings_.protected_key) && data[settings_.protected_key].is_object()) {
    Json& tokens = data[settings_.protected_key];
    Json plain = Json::object();
    for (auto& [id, value] : tokens.items()) {
      if (value.is_string() && TokenSeal::is_sealed(value.get_ref<const std::string&>())) {
        auto opened = seal_ ? seal_->unseal(id, value.get_ref<const std::string&>()) : std::nullopt;
        if (opened) {
          plain[id] = *opened;
        } else {
          unreadable[id] = value.get<std::string>();
          spdlog::warn("a protected token in {} cannot be read and counts as missing", full_path);
        }
      } else {
        plain[id] = value;  // a plain value: taken as is, sealed at the next save
      }
    }
    tokens = std::move(plain);
  }
  return data;
}

Status StoreFacility::Core::write_file(Store& store) {
  std::lock_guard save_lock(store.save_mutex);
  Json data;
  std::map<std::string, std::string> unreadable;
  {
    std::lock_guard lock(mutex_);
    data = store.data;
    unreadable = store.unreadable_tokens;
  }
  if (is_protected(store.path) && data.contains(settings_.protected_key) &&
      data[settings_.protected_key].is_object()) {
    Json& tokens = data[settings_.protected_key];
    for (auto& [id, value] : tokens.items()) {
      if (!value.is_string()) continue;
      if (!seal_) return make_error("cannot save " + store.path + ": token protection is not available");
      auto sealed = seal_->seal(id, value.get_ref<const std::string&>());
      if (!sealed) return make_error("cannot save " + store.path + ": " + sealed.error());
      value = *sealed;
    }
    for (const auto& [id, sealed] : unreadable) {
      if (!tokens.contains(id)) tokens[id] = sealed;
    }
  }
  if (auto st = make_folders(parent_folder(store.full_path), kFolderMode); !st) return st;
  return write_file_atomically(store.full_path, data.dump(2), kFileMode);
}

void StoreFacility::Core::save(const std::shared_ptr<Store>& store, SharedReply reply) {
  spawn_([self = shared_from_this(), store, reply] {
    auto st = self->write_file(*store);
    if (!st) {
      spdlog::error("store save failed: {}", st.error());
      if (reply) reply->reject(st.error());
      return;
    }
    if (reply) reply->resolve(nullptr);
  });
}

void StoreFacility::Core::reload(const std::shared_ptr<Store>& store, SharedReply reply) {
  spawn_([self = shared_from_this(), store, reply] {
    std::map<std::string, std::string> unreadable;
    auto data = self->read_file(store->full_path, self->is_protected(store->path), unreadable);
    if (!data) {
      reply->reject(data.error());
      return;
    }
    std::lock_guard lock(self->mutex_);
    store->data = data->is_null() ? store->defaults : *data;
    store->unreadable_tokens = std::move(unreadable);
    reply->resolve(nullptr);
  });
}

void StoreFacility::Core::load(ipc::CommandCall& call) {
  auto path = string_arg(call.args.get(), "path", call.name);
  if (!path) return call.reply.reject(path.error());
  if (auto st = check_store_path(*path); !st) return call.reply.reject(st.error());
  Json options = optional_arg(call.args.get(), "options");
  if (!options.is_null() && !options.is_object()) {
    return call.reply.reject("invalid args `options` for command `load`: expected an object");
  }
  Json defaults = options.is_object() ? optional_arg(options, "defaults") : Json(nullptr);
  if (!defaults.is_null() && !defaults.is_object()) {
    return call.reply.reject("invalid args `options.defaults` for command `load`: expected an object");
  }
  bool auto_save = options.is_object() && truthy(optional_arg(options, "autoSave"));
  {
    std::lock_guard lock(mutex_);
    if (auto it = by_path_.find(*path); it != by_path_.end()) return call.reply.resolve(it->second);
  }
  auto reply = share_reply(call);
  std::string name = *path;
  spawn_([self = shared_from_this(), reply, name, defaults, auto_save] {
    auto store = std::make_shared<Store>();
    store->path = name;
    store->full_path = self->settings_.data_folder + "/" + name;
    store->defaults = defaults.is_null() ? Json::object() : defaults;
    store->auto_save = auto_save;
    auto data = self->read_file(store->full_path, self->is_protected(name), store->unreadable_tokens);
    if (!data) {
      spdlog::error("store load failed: {}", data.error());
      reply->reject(data.error());
      return;
    }
    store->data = data->is_null() ? store->defaults : std::move(*data);
    std::lock_guard lock(self->mutex_);
    if (auto it = self->by_path_.find(name); it != self->by_path_.end()) return reply->resolve(it->second);
    int64_t rid = self->next_rid_++;
    self->stores_[rid] = store;
    self->by_path_[name] = rid;
    reply->resolve(rid);
  });
}

bool StoreFacility::Core::handle(const std::string& command, ipc::CommandCall& call) {
  static const char* const kCommands[] = {"load", "get_store", "set",    "get",     "has",
                                          "delete", "clear",   "reset",  "keys",    "values",
                                          "entries", "length", "reload", "save"};
  if (std::find(std::begin(kCommands), std::end(kCommands), command) == std::end(kCommands)) {
    return false;
  }
  if (command == "load") {
    load(call);
    return true;
  }
  if (command == "get_store") {
    auto path = string_arg(call.args.get(), "path", command);
    if (!path) {
      call.reply.reject(path.error());
      return true;
    }
    std::lock_guard lock(mutex_);
    auto it = by_path_.find(*path);
    call.reply.resolve(it == by_path_.end() ? Json(nullptr) : Json(it->second));
    return true;
  }
  auto rid = integer_arg(call.args.get(), "rid", command);
  if (!rid) {
    call.reply.reject(rid.error());
    return true;
  }
  auto store = find(*rid);
  if (!store) {
    call.reply.reject(fmt::format("the store handle {} is not open; load the store first", *rid));
    return true;
  }
  if (command == "save") {
    save(store, share_reply(call));
    return true;
  }
  if (command == "reload") {
    reload(store, share_reply(call));
    return true;
  }
  bool changed = false;
  Json answer = nullptr;
  if (command == "set" || command == "get" || command == "has" || command == "delete") {
    auto key = string_arg(call.args.get(), "key", command);
    if (!key) {
      call.reply.reject(key.error());
      return true;
    }
    if (command == "set" && !(call.args.get().is_object() && call.args.get().contains("value"))) {
      call.reply.reject("invalid args `value` for command `set`: command set missing required key value");
      return true;
    }
    std::lock_guard lock(mutex_);
    Json& data = store->data;
    if (command == "set") {
      data[*key] = call.args.get().at("value");
      changed = true;
    } else if (command == "get") {
      bool exists = data.contains(*key);
      answer = Json::array({exists ? data[*key] : Json(nullptr), exists});
    } else if (command == "has") {
      answer = data.contains(*key);
    } else {
      answer = data.erase(*key) > 0;
      changed = answer.get<bool>();
    }
  } else {
    std::lock_guard lock(mutex_);
    Json& data = store->data;
    if (command == "clear") {
      changed = !data.empty();
      data = Json::object();
    } else if (command == "reset") {
      data = store->defaults;
      changed = true;
    } else if (command == "keys" || command == "values" || command == "entries") {
      answer = Json::array();
      for (auto& [k, v] : data.items()) {
        if (command == "keys") answer.push_back(k);
        else if (command == "values") answer.push_back(v);
        else answer.push_back(Json::array({k, v}));
      }
    } else {  // length
      answer = data.size();
    }
  }
  call.reply.resolve(std::move(answer));
  if (changed && store->auto_save) save(store, nullptr);
  return true;
}

}  // namespace vemo::facilities
