// The local key-value cache: namespaced text entries with an optional
// time-to-live, in one SQLite file (.vemo/cache.db under the home folder).
//
// The page's commands run on the database's one worker thread (submit()), in
// the order they were called: none of its work holds the main loop, however
// much a statement has to read, write or free (a delete of hundreds of
// megabytes, a list of tens). Statements are prepared once per connection and
// kept.
//
// Thread-safe: the connection slot is set at most once under its own lock, and
// every data operation holds the connection mutex for its whole run. An
// exception that unwinds through an operation while it holds that mutex marks
// the mutex poisoned for good; later data operations are refused.
#pragma once

#include <atomic>
#include <chrono>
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
#include "framework/ipc/task_runtime.h"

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

  // What the commands take and answer: a namespace or key of at most 4 KiB,
  // a value of at most 1 MiB (the most cache_get answers), and a list or the
  // namespaces of cache_stats up to the 32 MiB a long answer of the host
  // carries (read_local_file's bound), with any number of entries. An entry
  // counts its namespace, key and value, and 128 bytes for the rest of its
  // record in the answer; a namespace of the stats its name and 4 bytes.
  static constexpr std::size_t kMaxNameBytes = 4096;
  static constexpr std::size_t kMaxValueBytes = 1024 * 1024;
  static constexpr std::size_t kMaxAnswerBytes = 32 * 1024 * 1024;
  static constexpr std::size_t kListEntryBytes = 128;
  static constexpr std::size_t kStatsNameBytes = 4;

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

  // Runs `job` on the database's worker thread after every job submitted
  // before it. Once stopped, `job` is destroyed unrun (a call's reply in it
  // rejects as it goes).
  void submit(std::function<void()> job);
  // Takes no more jobs, destroys the queued ones unrun and waits up to
  // `grace` for the one running; true when it ended in time. Destroying the
  // database stops it too.
  bool stop(std::chrono::milliseconds grace = ipc::TaskRuntime::kDefaultGrace);

 private:
  Result<std::string> db_path() const;
  CacheConnection* connection() const { return conn_.load(std::memory_order_acquire); }

  Clock clock_;
  HomeFolder home_;
  std::mutex slot_mutex_;  // guards the one store into conn_
  std::unique_ptr<CacheConnection> owned_;
  std::atomic<CacheConnection*> conn_{nullptr};
  std::unique_ptr<ipc::TaskRuntime> worker_;  // last: stopped before the connection goes
};

}  // namespace vemo::app::local
