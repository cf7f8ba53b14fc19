#include "framework/facilities/store_facility.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <utility>

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include "framework/base/posix/atomic_write.h"
#include "framework/base/posix/make_directories.h"
#include "framework/base/posix/move_aside.h"
#include "framework/base/posix/parent_folder.h"
#include "framework/base/posix/read_file.h"
#include "framework/base/text_excerpt.h"
#include "framework/facilities/log.h"
#include "framework/ipc/json_parse.h"
#include "framework/ipc/json_text.h"

namespace vemo::facilities {
namespace {

using ipc::Json;

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;
// Store files may hold tokens: private, whatever the umask, and never half written.
const posix::AtomicWriteOptions kStoreFileWrite{
    .mode = kFileMode, .follow_links = false, .in_place_fallback = false};
// Files up to this size (written compact) are indented, when that at most
// multiplies them by kMaxIndentGrowth.
constexpr std::size_t kReadableUpTo = 64 * 1024;
constexpr std::size_t kMaxIndentGrowth = 4;
// A value taken out of a store whose JSON text takes up to this many bytes is
// freed where it was taken out: handing it to a worker costs more.
constexpr std::size_t kFreedHereUpTo = 64 * 1024;

// The member `key` of an object, null when it has none.
Json member(const Json& object, const char* key) {
  auto it = object.find(key);
  return it == object.end() ? Json(nullptr) : *it;
}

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
    return make_error("invalid store path: " + excerpt(path));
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
      return make_error("invalid store path: " + path +
                        " is not a file name inside the data folder");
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

  // The body of a command on an open store, after its handle was found.
  using StoreBody =
      std::function<void(ipc::CommandCall&, ipc::Args&, const std::shared_ptr<Store>& store)>;
  // A change or query of a store's data, made under mutex_: the answer,
  // whether the data changed (an automatic save follows), and what the change
  // took out of the data (a replaced or deleted value, the data cleared),
  // which is let go of after the lock.
  using Edit = std::function<Json(Store& store, ipc::Args& args, bool& changed, Json& removed)>;

  ipc::CommandTable commands();
  ipc::CommandEntry on_store(std::string name, std::vector<ipc::ArgSpec> specs, StoreBody body);
  ipc::CommandEntry edit(std::string name, std::vector<ipc::ArgSpec> specs, Edit change);
  void load(ipc::CommandCall& call, const std::string& path, Json& options);
  void save(const std::shared_ptr<Store>& store, ipc::SharedReply reply);
  // Frees what an edit took out of a store on a worker when it is wide: a
  // value of a million members takes the main loop tens of milliseconds.
  void release(Json removed);
  void reload(const std::shared_ptr<Store>& store, ipc::SharedReply reply);
  // `damage`, when given, is set to what is wrong with a file that holds no
  // store data (not JSON, not an object); it stays empty for other failures.
  Result<Json> read_file(const std::string& full_path, bool protect,
                         std::map<std::string, std::string>& unreadable,
                         std::string* damage = nullptr);
  // Reads a store file for `load`: a damaged one is moved aside, bytes kept,
  // and the store starts from nothing (null), so one bad file cannot refuse
  // every later load and save.
  Result<Json> read_for_load(const std::string& full_path, bool protect,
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
  std::map<std::string, ChangeListener> listeners_;  // by file name, under mutex_
  // One load of a file name reads (and may move aside) the file at a time; by
  // file name, under mutex_.
  std::map<std::string, std::shared_ptr<std::mutex>> loading_;
};

StoreFacility::StoreFacility(StoreSettings settings, std::shared_ptr<TokenSeal> seal, Spawner spawn)
    : core_(std::make_shared<Core>(std::move(settings), std::move(seal), std::move(spawn))) {}

ipc::CommandTable StoreFacility::commands() { return core_->commands(); }

void StoreFacility::set_change_listener(const std::string& path, ChangeListener listener) {
  std::lock_guard lock(core_->mutex_);
  if (listener) {
    core_->listeners_[path] = std::move(listener);
  } else {
    core_->listeners_.erase(path);
  }
}

std::shared_ptr<StoreFacility::Core::Store> StoreFacility::Core::find(int64_t rid) {
  std::lock_guard lock(mutex_);
  auto it = stores_.find(rid);
  return it == stores_.end() ? nullptr : it->second;
}

Result<Json> StoreFacility::Core::read_file(const std::string& full_path, bool protect,
                                            std::map<std::string, std::string>& unreadable,
                                            std::string* damage) {
  auto text = posix::read_file_if_exists(full_path);
  if (!text) return make_error(fmt::format("cannot read {}: {}", full_path, text.error()));
  if (!text->has_value()) return Json(nullptr);
  // A file the host wrote holds nothing nested deeper than the page may send.
  ipc::ParsedJson parsed = ipc::parse_json(**text);
  Json data = std::move(parsed.value);
  std::string what;
  if (parsed.too_deep) {
    what = fmt::format("is nested deeper than {} levels", ipc::kMaxJsonDepth);
  } else if (data.is_discarded()) {
    what = "is not valid JSON";
  } else if (!data.is_object()) {
    what = "does not hold a JSON object";
  }
  if (!what.empty()) {
    if (damage) *damage = what;
    return make_error(fmt::format("the store file {} {}; it was left as it is", full_path, what));
  }
  if (protect && data.contains(settings_.protected_key) &&
      data[settings_.protected_key].is_object()) {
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

Result<Json> StoreFacility::Core::read_for_load(const std::string& full_path, bool protect,
                                                std::map<std::string, std::string>& unreadable) {
  std::string damage;
  auto data = read_file(full_path, protect, unreadable, &damage);
  if (data || damage.empty()) return data;
  // Kept as "<path>.damaged-<unix seconds>[-N]" for whoever wants to look at it.
  auto aside = posix::move_aside(full_path, "damaged", static_cast<std::int64_t>(::time(nullptr)));
  if (!aside) {
    return make_error(fmt::format("the store file {} {} and cannot be moved aside: {}", full_path,
                                  damage, aside.error()));
  }
  logger_for("app_lib::store")
      ->warn("the store file {} {}; it was moved to {} and the store starts afresh", full_path,
             damage, *aside);
  unreadable.clear();
  return Json(nullptr);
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
      if (!seal_)
        return make_error("cannot save " + store.path + ": token protection is not available");
      auto sealed = seal_->seal(id, value.get_ref<const std::string&>());
      if (!sealed) return make_error("cannot save " + store.path + ": " + sealed.error());
      value = *sealed;
    }
    for (const auto& [id, sealed] : unreadable) {
      if (!tokens.contains(id)) tokens[id] = sealed;
    }
  }
  const std::string folder = posix::parent_folder(store.full_path);
  if (auto made = posix::make_directories(folder, kFolderMode); !made) {
    return make_error(fmt::format("cannot create folder {}: {}", folder, made.error()));
  }
  std::string text = data.dump();
  if (text.size() > settings_.max_file_bytes) {
    return make_error(fmt::format(
        "cannot save {}: the store takes {} bytes, more than the {} bytes a store may hold",
        store.path, text.size(), settings_.max_file_bytes));
  }
  // Small files are indented for people to read, unless indenting would
  // multiply them: every element of a deeply nested value costs two spaces a
  // level. Larger files are written compact.
  if (text.size() <= kReadableUpTo) {
    std::string readable = data.dump(2);
    if (readable.size() <= kMaxIndentGrowth * text.size()) text = std::move(readable);
  }
  if (auto written = posix::write_file_atomically(store.full_path, text, kStoreFileWrite);
      !written) {
    return make_error(fmt::format("cannot write {}: {}", store.full_path, written.error()));
  }
  return ok_status();
}

void StoreFacility::Core::save(const std::shared_ptr<Store>& store, ipc::SharedReply reply) {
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

void StoreFacility::Core::release(Json removed) {
  if (!ipc::may_write_past(removed, kFreedHereUpTo)) return;
  auto held = std::make_shared<Json>(std::move(removed));
  spawn_([held = std::move(held)]() mutable { held.reset(); });
}

void StoreFacility::Core::reload(const std::shared_ptr<Store>& store, ipc::SharedReply reply) {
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

void StoreFacility::Core::load(ipc::CommandCall& call, const std::string& path, Json& options) {
  if (auto st = check_store_path(path); !st) return call.reply.reject(st.error());
  if (!options.is_null() && !options.is_object()) {
    return call.reply.reject("invalid args `options` for command `load`: expected an object");
  }
  // Taken out of the call, not copied: the defaults may be of any size.
  Json defaults = nullptr;
  if (options.is_object()) {
    if (auto it = options.find("defaults"); it != options.end()) defaults = std::move(*it);
  }
  if (!defaults.is_null() && !defaults.is_object()) {
    return call.reply.reject(
        "invalid args `options.defaults` for command `load`: expected an object");
  }
  bool auto_save = options.is_object() && truthy(member(options, "autoSave"));
  {
    std::lock_guard lock(mutex_);
    if (auto it = by_path_.find(path); it != by_path_.end()) return call.reply.resolve(it->second);
  }
  auto reply = ipc::share_reply(call);
  std::string name = path;
  spawn_([self = shared_from_this(), reply, name, defaults = std::move(defaults), auto_save] {
    auto store = std::make_shared<Store>();
    store->path = name;
    store->full_path = self->settings_.data_folder + "/" + name;
    store->defaults = defaults.is_null() ? Json::object() : defaults;
    store->auto_save = auto_save;
    std::shared_ptr<std::mutex> loading;
    {
      std::lock_guard lock(self->mutex_);
      auto& slot = self->loading_[name];
      if (!slot) slot = std::make_shared<std::mutex>();
      loading = slot;
    }
    std::lock_guard load_lock(*loading);
    {
      // An earlier load of the same file may have finished while this one waited.
      std::lock_guard lock(self->mutex_);
      if (auto it = self->by_path_.find(name); it != self->by_path_.end())
        return reply->resolve(it->second);
    }
    auto data =
        self->read_for_load(store->full_path, self->is_protected(name), store->unreadable_tokens);
    if (!data) {
      spdlog::error("store load failed: {}", data.error());
      reply->reject(data.error());
      return;
    }
    store->data = data->is_null() ? store->defaults : std::move(*data);
    std::lock_guard lock(self->mutex_);
    if (auto it = self->by_path_.find(name); it != self->by_path_.end())
      return reply->resolve(it->second);
    int64_t rid = self->next_rid_++;
    self->stores_[rid] = store;
    self->by_path_[name] = rid;
    reply->resolve(rid);
  });
}

ipc::CommandEntry StoreFacility::Core::on_store(std::string name, std::vector<ipc::ArgSpec> specs,
                                                StoreBody body) {
  // The handle is decoded first, the command's own arguments after it.
  std::vector<ipc::ArgSpec> all{{"rid", ipc::ArgKind::kInteger}};
  all.insert(all.end(), specs.begin(), specs.end());
  return {.name = std::move(name),
          .args = std::move(all),
          .body = [self = shared_from_this(), body = std::move(body)](ipc::CommandCall& call,
                                                                      ipc::Args& args) {
            const int64_t rid = args.integer("rid");
            auto store = self->find(rid);
            if (!store) {
              return call.reply.reject(
                  fmt::format("the store handle {} is not open; load the store first", rid));
            }
            body(call, args, store);
          }};
}

ipc::CommandEntry StoreFacility::Core::edit(std::string name, std::vector<ipc::ArgSpec> specs,
                                            Edit change) {
  // A change of one key names it to the listener; "" is the whole data. Only
  // the commands that may change the data copy it for a listener.
  const bool keyed = std::any_of(specs.begin(), specs.end(),
                                 [](const ipc::ArgSpec& spec) { return spec.name == "key"; });
  const bool may_change = name == "set" || name == "delete" || name == "clear" || name == "reset";
  return on_store(
      std::move(name), std::move(specs),
      [self = shared_from_this(), change = std::move(change), keyed, may_change](
          ipc::CommandCall& call, ipc::Args& args, const std::shared_ptr<Store>& store) {
        bool changed = false;
        Json answer;
        Json removed;
        ChangeListener listener;
        Json before;
        Json after;
        {
          std::lock_guard lock(self->mutex_);
          if (auto it = self->listeners_.find(store->path);
              may_change && it != self->listeners_.end()) {
            listener = it->second;
            before = store->data;
          }
          answer = change(*store, args, changed, removed);
          if (listener && changed) after = store->data;
        }
        call.reply.resolve(std::move(answer));
        self->release(std::move(removed));
        if (listener && changed) listener(keyed ? args.text("key") : std::string(), before, after);
        if (changed && store->auto_save) self->save(store, nullptr);
      });
}

ipc::CommandTable StoreFacility::Core::commands() {
  using ipc::ArgKind;
  auto self = shared_from_this();
  const std::vector<ipc::ArgSpec> key = {{"key", ArgKind::kText}};
  // keys, values and entries: one element per member of the data.
  auto list = [](auto element) -> Edit {
    return [element](Store& store, ipc::Args&, bool&, Json&) {
      Json answer = Json::array();
      for (auto& [k, v] : store.data.items()) answer.push_back(element(k, v));
      return answer;
    };
  };
  return {
      {.name = "load",
       .args = {{"path", ArgKind::kText}, {"options", ArgKind::kOptionalAny}},
       .body = [self](
                   ipc::CommandCall& call,
                   ipc::Args& args) { self->load(call, args.text("path"), args.any("options")); }},
      {.name = "get_store",
       .args = {{"path", ArgKind::kText}},
       .body =
           [self](ipc::CommandCall& call, ipc::Args& args) {
             std::lock_guard lock(self->mutex_);
             auto it = self->by_path_.find(args.text("path"));
             call.reply.resolve(it == self->by_path_.end() ? Json(nullptr) : Json(it->second));
           }},
      edit("set", {{"key", ArgKind::kText}, {"value", ArgKind::kAny}},
           [](Store& store, ipc::Args& args, bool& changed, Json& removed) {
             Json& slot = store.data[args.text("key")];
             removed = std::move(slot);
             slot = std::move(args.any("value"));
             changed = true;
             return Json(nullptr);
           }),
      edit("get", key,
           [](Store& store, ipc::Args& args, bool&, Json&) {
             const std::string& k = args.text("key");
             const bool exists = store.data.contains(k);
             return Json::array({exists ? store.data[k] : Json(nullptr), exists});
           }),
      edit("has", key,
           [](Store& store, ipc::Args& args, bool&, Json&) {
             return Json(store.data.contains(args.text("key")));
           }),
      edit("delete", key,
           [](Store& store, ipc::Args& args, bool& changed, Json& removed) {
             auto it = store.data.find(args.text("key"));
             changed = it != store.data.end();
             if (changed) {
               removed = std::move(*it);
               store.data.erase(it);
             }
             return Json(changed);
           }),
      edit("clear", {},
           [](Store& store, ipc::Args&, bool& changed, Json& removed) {
             changed = !store.data.empty();
             removed = std::exchange(store.data, Json::object());
             return Json(nullptr);
           }),
      edit("reset", {},
           [](Store& store, ipc::Args&, bool& changed, Json& removed) {
             removed = std::exchange(store.data, store.defaults);
             changed = true;
             return Json(nullptr);
           }),
      edit("keys", {}, list([](const std::string& k, const Json&) { return Json(k); })),
      edit("values", {}, list([](const std::string&, const Json& v) { return v; })),
      edit("entries", {}, list([](const std::string& k, const Json& v) {
             return Json::array({k, v});
           })),
      edit("length", {},
           [](Store& store, ipc::Args&, bool&, Json&) { return Json(store.data.size()); }),
      on_store("reload", {},
               [self](ipc::CommandCall& call, ipc::Args&, const std::shared_ptr<Store>& store) {
                 self->reload(store, ipc::share_reply(call));
               }),
      on_store("save", {},
               [self](ipc::CommandCall& call, ipc::Args&, const std::shared_ptr<Store>& store) {
                 self->save(store, ipc::share_reply(call));
               }),
  };
}

}  // namespace vemo::facilities
