// The local key-value cache: namespaced text entries with an optional
// time-to-live, in one SQLite file (.vemo/cache.db under the home folder).
//
// The page's commands run on the main thread, in the dispatcher: a round trip
// pays no hop to another thread and back. A put waits for its commit to reach
// the disk there (one fdatasync of the write-ahead log, a fraction of a
// millisecond on a quiet disk). Statements are prepared once per connection
// and kept.
//
// Thread-safe: the connection slot is set at most once under its own lock, and
// every data operation holds the connection mutex for its whole run. An
// exception that unwinds through an operation while it holds that mutex marks
// the mutex poisoned for good; later data operations are refused.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "framework/base/result.h"
#include "framework/ipc/command_call.h"

namespace vemo::app::local {

struct CacheConnection;  // the open connection with its mutex

class CacheDb {
 public:
  // Now as whole Unix seconds; nullopt when the clock reads before 1970.
  using Clock = std::function<std::optional<std::uint64_t>()>;
  // The home folder; nullopt when it cannot be determined.
  using HomeFolder = std::function<std::optional<std::string>()>;

  static constexpr const char* kNotInitialized =
      "Cache not initialized \xE2\x80\x94 call init_cache first";
  static constexpr const char* kPoisoned = "poisoned lock: another task failed inside";

  // What the commands take and answer. They run on the main thread, so each
  // bound keeps one call's work there to a few milliseconds: a namespace or
  // key of at most 4 KiB, a value of at most 1 MiB (the most cache_get
  // answers), and a list of at most 1,000 entries whose namespaces, keys and
  // values hold together at most what one entry may (1 MiB and 8 KiB).
  static constexpr std::size_t kMaxNameBytes = 4096;
  static constexpr std::size_t kMaxValueBytes = 1024 * 1024;
  static constexpr std::size_t kMaxListEntries = 1000;
  static constexpr std::size_t kMaxListBytes = kMaxValueBytes + 2 * kMaxNameBytes;

  CacheDb(Clock clock, HomeFolder home);
  ~CacheDb();
  CacheDb(const CacheDb&) = delete;
  CacheDb& operator=(const CacheDb&) = delete;

  // The one instance behind the page commands: the system clock and the
  // user's home folder. Lives until the process ends.
  static CacheDb& process_instance();
  static std::optional<std::uint64_t> system_now();

  // Replies the database path, or "already initialized".
  Result<ipc::Json> init();
  Result<ipc::Json> put(const std::string& ns, const std::string& key, const std::string& value,
                        std::optional<std::uint64_t> ttl_seconds);
  Result<ipc::Json> get(const std::string& ns, const std::string& key);
  Result<ipc::Json> list(const std::string& ns);
  Result<ipc::Json> clear(const std::string& ns);
  Result<ipc::Json> stats();

 private:
  Result<std::string> db_path() const;
  CacheConnection* connection() const { return conn_.load(std::memory_order_acquire); }

  Clock clock_;
  HomeFolder home_;
  std::mutex slot_mutex_;  // guards the one store into conn_
  std::unique_ptr<CacheConnection> owned_;
  std::atomic<CacheConnection*> conn_{nullptr};
};

}  // namespace vemo::app::local
