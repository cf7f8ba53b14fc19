#include "src/commands/cache_db.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <sqlite3.h>
#include <nlohmann/json.hpp>

#include "framework/base/posix/home_folder.h"
#include "framework/base/posix/make_directories.h"
#include "framework/base/posix/move_aside.h"
#include "framework/base/posix/os_error.h"
#include "framework/base/utf8_text.h"
#include "framework/facilities/log.h"
#include "src/commands/sqlite_statement.h"

namespace vemo::app::local {
namespace {

using Json = ipc::Json;

constexpr std::uint64_t kMaxStorable =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
constexpr const char* kLogTarget = "app_lib::commands::cache";
constexpr const char* kClockBeforeEpoch = "the system clock reads before 1970-01-01";

constexpr std::string_view kSchema[] = {
    "PRAGMA journal_mode = WAL",
    // This system's SQLite overwrites every freed page with zeros, which for
    // a delete of a few hundred megabytes writes as much again to the log;
    // FAST clears only what it can without more I/O.
    "PRAGMA secure_delete = FAST",
    "PRAGMA busy_timeout = 5000",
    "CREATE TABLE IF NOT EXISTS cache_entries ("
    " id INTEGER PRIMARY KEY,"
    " namespace TEXT NOT NULL,"
    " key TEXT NOT NULL,"
    " value TEXT NOT NULL,"
    " created_at INTEGER NOT NULL,"
    " expires_at INTEGER,"
    " UNIQUE(namespace, key))",
    "CREATE INDEX IF NOT EXISTS idx_cache_ns ON cache_entries(namespace)",
    "CREATE INDEX IF NOT EXISTS idx_cache_expires ON cache_entries(expires_at)",
};

constexpr std::string_view kUpsert =
    "INSERT INTO cache_entries (namespace, key, value, created_at, expires_at)"
    " VALUES (?1, ?2, ?3, ?4, ?5)"
    " ON CONFLICT(namespace, key) DO UPDATE SET"
    " value = excluded.value, created_at = excluded.created_at, expires_at = excluded.expires_at";
constexpr std::string_view kExpireKey =
    "DELETE FROM cache_entries WHERE namespace = ?1 AND key = ?2"
    " AND expires_at IS NOT NULL AND expires_at <= ?3";
constexpr std::string_view kSelectValue =
    "SELECT value FROM cache_entries WHERE namespace = ?1 AND key = ?2";
// A namespace's rows in the index's order; the list sorts them newest first
// itself, since a sort by the database copies every value into its sorter
// and out again, which for a list at its bounds doubled the time the main
// thread spends reading it.
constexpr std::string_view kSelectNamespace =
    "SELECT id, namespace, key, value, created_at, expires_at FROM cache_entries"
    " WHERE namespace = ?1";
// Sizes and expiry without reading a value: the row's id and, through a blob
// handle, the length its record header gives. A column stored after a long
// value (the times) is only reached by walking the value's overflow pages,
// so a value past the bound is never looked at beyond its header.
constexpr std::string_view kFindKey =
    "SELECT id FROM cache_entries WHERE namespace = ?1 AND key = ?2";
constexpr std::string_view kNamespaceIds = "SELECT id FROM cache_entries WHERE namespace = ?1";
constexpr std::string_view kExpiredId =
    "SELECT 1 FROM cache_entries INDEXED BY idx_cache_expires WHERE expires_at <= ?1 AND id = ?2";
constexpr std::string_view kExpireNamespaceByExpiry =
    "DELETE FROM cache_entries INDEXED BY idx_cache_expires"
    " WHERE expires_at <= ?2 AND namespace = ?1";
constexpr std::string_view kDeleteId = "DELETE FROM cache_entries WHERE id = ?1";
constexpr std::string_view kClearNamespace = "DELETE FROM cache_entries WHERE namespace = ?1";
constexpr std::string_view kCount = "SELECT COUNT(*) FROM cache_entries";
constexpr std::string_view kNamespaces =
    "SELECT DISTINCT namespace FROM cache_entries ORDER BY namespace COLLATE BINARY ASC";

Error prefixed(std::string_view prefix, const std::string& cause) {
  return make_error(fmt::format("{}: {}", prefix, cause));
}

// Now as a storable time, or the cause why it is not.
Result<std::int64_t> storable_now(const CacheDb::Clock& clock) {
  const auto now = clock();
  if (!now) return make_error(kClockBeforeEpoch);
  if (*now > kMaxStorable) {
    return make_error(fmt::format("time {} does not fit a signed 64-bit integer", *now));
  }
  return static_cast<std::int64_t>(*now);
}

const char* type_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "an integer";
    case SQLITE_FLOAT: return "a real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "a blob";
    default: return "null";
  }
}

Result<std::string> text_column(sqlite3_stmt* stmt, int index) {
  const int type = sqlite3_column_type(stmt, index);
  if (type != SQLITE_TEXT) {
    return make_error(fmt::format("column {} ({}): expected text, found {}", index,
                                  sqlite3_column_name(stmt, index), type_name(type)));
  }
  const auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
  std::string text(bytes != nullptr ? bytes : "",
                   static_cast<std::size_t>(sqlite3_column_bytes(stmt, index)));
  if (!is_valid_utf8(text)) {
    return make_error(
        fmt::format("column {} ({}): invalid UTF-8 text", index, sqlite3_column_name(stmt, index)));
  }
  return text;
}

Result<std::int64_t> integer_column(sqlite3_stmt* stmt, int index) {
  const int type = sqlite3_column_type(stmt, index);
  if (type != SQLITE_INTEGER) {
    return make_error(fmt::format("column {} ({}): expected an integer, found {}", index,
                                  sqlite3_column_name(stmt, index), type_name(type)));
  }
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt, index));
}

Result<std::uint64_t> time_column(sqlite3_stmt* stmt, int index) {
  auto value = integer_column(stmt, index);
  if (!value) return make_error(value.error());
  if (*value < 0) {
    return make_error(fmt::format("column {} ({}): negative time {}", index,
                                  sqlite3_column_name(stmt, index), *value));
  }
  return static_cast<std::uint64_t>(*value);
}

// One row of the namespace query as a CacheEntry object, keys in their order.
Result<Json> entry_from_row(sqlite3_stmt* stmt) {
  auto id = integer_column(stmt, 0);
  if (!id) return make_error(id.error());
  auto ns = text_column(stmt, 1);
  if (!ns) return make_error(ns.error());
  auto key = text_column(stmt, 2);
  if (!key) return make_error(key.error());
  auto value = text_column(stmt, 3);
  if (!value) return make_error(value.error());
  auto created = time_column(stmt, 4);
  if (!created) return make_error(created.error());
  Json expires = nullptr;
  if (sqlite3_column_type(stmt, 5) != SQLITE_NULL) {
    auto at = time_column(stmt, 5);
    if (!at) return make_error(at.error());
    expires = *at;
  }
  Json entry = Json::object();
  entry["id"] = *id;
  entry["namespace"] = std::move(*ns);
  entry["key"] = std::move(*key);
  entry["value"] = std::move(*value);
  entry["created_at"] = *created;
  entry["expires_at"] = std::move(expires);
  return entry;
}

// The cache holds the user's data: its folder and files are the user's alone.
constexpr mode_t kPrivateFolder = 0700;
constexpr mode_t kPrivateFile = 0600;

// Narrows `path` to `mode` when it is ours and allows more; links are left alone.
void narrow_mode(const std::string& path, mode_t mode) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || st.st_uid != ::geteuid()) return;
  if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return;
  if ((st.st_mode & 07777 & ~mode) != 0) ::chmod(path.c_str(), st.st_mode & mode);
}

// Before SQLite opens the database: the folder and the file are private, and
// so are a write-ahead log, its index and a rollback journal left from before.
// The database file is made here, so that SQLite, which gives the files it adds
// beside it the database file's mode, makes them private too. A step that
// fails is left to the open, which then reports it.
void make_private(const std::string& folder, const std::string& path) {
  narrow_mode(folder, kPrivateFolder);
  const int fd =
      ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW, kPrivateFile);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    narrow_mode(path + suffix, kPrivateFile);
}

bool is_damage(int code) {
  const int primary = code & 0xff;
  return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

// Moves the database at `path` and the files SQLite keeps beside it to
// "<path>.damaged-<unix seconds>[-N]" (each with its suffix), keeping their
// content and mode; answers the new name of the database file.
Result<std::string> move_damaged_aside(const std::string& path, std::optional<std::uint64_t> now) {
  auto aside = posix::move_aside(path, "damaged", static_cast<std::int64_t>(now.value_or(0)));
  if (!aside) return make_error(fmt::format("cannot move it aside: {}", aside.error()));
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    const std::string from = path + suffix;
    struct stat st {};
    if (::lstat(from.c_str(), &st) == 0) (void)::rename(from.c_str(), (*aside + suffix).c_str());
  }
  return aside;
}

}  // namespace

struct CacheConnection {
  explicit CacheConnection(sqlite3* db) : handle(db) {}
  ~CacheConnection() { prepared.clear(); }  // statements go before the connection
  SqliteConnection handle;
  std::mutex mutex;
  bool poisoned = false;  // guarded by mutex; never cleared
  // Statements prepared on first use and kept, by their text's address (each
  // text is one of the constants above). Guarded by mutex.
  std::vector<std::pair<const char*, SqliteStatement>> prepared;
};

namespace {

// Opens the database at `path` and sets up its table; `damaged` tells
// whether SQLite found the file to be no database or a broken one. The
// connection is closed again on failure.
Result<std::unique_ptr<CacheConnection>> open_connection(const std::string& path, bool& damaged) {
  damaged = false;
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(
      path.c_str(), &raw,
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  auto conn = std::make_unique<CacheConnection>(raw);
  if (rc != SQLITE_OK) {
    damaged = is_damage(rc);
    return prefixed("sqlite open", raw != nullptr ? sqlite_message(raw) : sqlite3_errstr(rc));
  }
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, 5000);

  for (std::string_view sql : kSchema) {
    auto stmt = SqliteStatement::prepare(raw, sql);
    std::string failure;
    if (!stmt) {
      failure = stmt.error();
    } else if (auto done = stmt->run_to_done(); !done) {
      failure = done.error();
    } else {
      continue;
    }
    damaged = is_damage(sqlite3_errcode(raw));
    return prefixed("schema init", failure);
  }
  return conn;
}

}  // namespace

// Holds the connection mutex for one operation. Leaving by an exception
// poisons the mutex before it is released.
namespace {

// One use of a kept statement: reset, with its values unbound, when the use ends.
class StatementUse {
 public:
  explicit StatementUse(SqliteStatement& stmt) : stmt_(&stmt) {}
  StatementUse(StatementUse&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  StatementUse& operator=(StatementUse&&) = delete;
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  ~StatementUse() {
    if (stmt_ != nullptr) stmt_->reset();
  }
  Status bind_text(int index, std::string_view text) { return stmt_->bind_text(index, text); }
  Status bind_int64(int index, std::int64_t value) { return stmt_->bind_int64(index, value); }
  Status bind_null(int index) { return stmt_->bind_null(index); }
  int step() { return stmt_->step(); }
  Status run_to_done() { return stmt_->run_to_done(); }
  sqlite3_stmt* get() const { return stmt_->get(); }

 private:
  SqliteStatement* stmt_;
};

class ConnectionLock {
 public:
  explicit ConnectionLock(CacheConnection& conn)
      : conn_(conn), guard_(conn.mutex), exceptions_(std::uncaught_exceptions()) {}
  ~ConnectionLock() {
    if (std::uncaught_exceptions() > exceptions_) conn_.poisoned = true;
  }
  ConnectionLock(const ConnectionLock&) = delete;
  ConnectionLock& operator=(const ConnectionLock&) = delete;
  bool poisoned() const { return conn_.poisoned; }
  sqlite3* db() const { return conn_.handle.get(); }

  // The statement of `sql` (one of the constants above), prepared on its
  // first use on this connection and kept.
  Result<StatementUse> statement(std::string_view sql) {
    for (auto& [text, stmt] : conn_.prepared) {
      if (text == sql.data()) return StatementUse(stmt);
    }
    auto stmt = SqliteStatement::prepare(db(), sql);
    if (!stmt) return make_error(stmt.error());
    conn_.prepared.emplace_back(sql.data(), std::move(*stmt));
    return StatementUse(conn_.prepared.back().second);
  }

 private:
  CacheConnection& conn_;
  std::lock_guard<std::mutex> guard_;
  int exceptions_;
};

// The byte lengths of one text column of rows, read from each row's record
// header through one blob handle that moves from row to row. A row whose
// column is not text or a blob counts 0 (reading it later says what it is).
class ColumnSizes {
 public:
  ColumnSizes(sqlite3* db, const char* column) : db_(db), column_(column) {}
  ~ColumnSizes() {
    if (blob_ != nullptr) sqlite3_blob_close(blob_);
  }
  ColumnSizes(const ColumnSizes&) = delete;
  ColumnSizes& operator=(const ColumnSizes&) = delete;

  std::size_t of(std::int64_t id) {
    int rc = SQLITE_OK;
    if (blob_ == nullptr) {
      rc = sqlite3_blob_open(db_, "main", "cache_entries", column_, id, 0, &blob_);
    } else {
      rc = sqlite3_blob_reopen(blob_, id);
    }
    if (rc != SQLITE_OK) {
      if (blob_ != nullptr) sqlite3_blob_close(blob_);
      blob_ = nullptr;
      return 0;
    }
    return static_cast<std::size_t>(sqlite3_blob_bytes(blob_));
  }

 private:
  sqlite3* db_;
  const char* column_;
  sqlite3_blob* blob_ = nullptr;
};

// The common opening of the data operations: a connection, its mutex, not
// poisoned; then `body` runs with the lock held.
template <typename Body>
Result<Json> run_locked(CacheConnection* conn, Body&& body) {
  if (conn == nullptr) return make_error(CacheDb::kNotInitialized);
  ConnectionLock lock(*conn);
  if (lock.poisoned()) return make_error(CacheDb::kPoisoned);
  return body(lock);
}

}  // namespace

// One worker: the runtime runs its tasks in the order they were queued.
CacheDb::CacheDb(Clock clock, HomeFolder home)
    : clock_(std::move(clock)),
      home_(std::move(home)),
      worker_(std::make_unique<ipc::TaskRuntime>(1)) {}

CacheDb::~CacheDb() = default;

void CacheDb::submit(std::function<void()> job) { worker_->spawn(std::move(job)); }

bool CacheDb::stop(std::chrono::milliseconds grace) { return worker_->shutdown(grace); }

CacheDb& CacheDb::process_instance() {
  // Never destroyed: the connection lives until the process ends, and a task
  // still running at exit must not meet a closed one.
  static CacheDb* instance = new CacheDb(&CacheDb::system_now, &posix::user_home_folder);
  return *instance;
}

std::optional<std::uint64_t> CacheDb::system_now() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  if (since.count() < 0) return std::nullopt;
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

Result<std::string> CacheDb::db_path() const {
  const auto home = home_();
  if (!home) return make_error("no home directory");
  return (std::filesystem::path(*home) / ".vemo" / "cache.db").string();
}

Result<Json> CacheDb::init() {
  if (connection() != nullptr) return Json("already initialized");
  auto path = db_path();
  if (!path) return make_error(path.error());
  const std::string folder = std::filesystem::path(*path).parent_path().string();
  if (auto made = posix::make_directories(folder, kPrivateFolder); !made) {
    return prefixed("mkdir failed", made.error());
  }
  if (path->find('\0') != std::string::npos)
    return prefixed("sqlite open", "path contains a NUL character");
  make_private(folder, *path);

  bool damaged = false;
  auto conn = open_connection(*path, damaged);
  if (!conn && damaged) {
    // A file that is no database (or a broken one) would disable the cache at
    // every start: it is kept aside for whoever wants to look at it, and the
    // cache starts empty.
    auto aside = move_damaged_aside(*path, clock_());
    if (!aside) return make_error(conn.error() + "; " + aside.error());
    facilities::logger_for(kLogTarget)
        ->warn("the cache database {} is damaged ({}); it was moved to {} and a new one started",
               *path, conn.error(), *aside);
    make_private(folder, *path);
    conn = open_connection(*path, damaged);
  }
  if (!conn) return make_error(conn.error());

  {
    std::lock_guard<std::mutex> slot(slot_mutex_);
    if (conn_.load(std::memory_order_acquire) != nullptr)
      return make_error("failed to store connection");
    owned_ = std::move(*conn);
    conn_.store(owned_.get(), std::memory_order_release);
  }
  return Json(utf8_lossy(*path));
}

Result<Json> CacheDb::put(const std::string& ns, const std::string& key, const std::string& value,
                          std::optional<std::uint64_t> ttl_seconds) {
  return run_locked(connection(), [&](ConnectionLock& lock) -> Result<Json> {
    auto now = storable_now(clock_);
    if (!now) return prefixed("cache_put", now.error());
    std::optional<std::int64_t> expires;
    if (ttl_seconds) {
      // Checked: the sum must neither wrap nor pass the largest storable time.
      const auto created = static_cast<std::uint64_t>(*now);
      if (*ttl_seconds > kMaxStorable - created) {
        return prefixed("cache_put",
                        fmt::format("expiry {} + {} does not fit a signed 64-bit integer", created,
                                    *ttl_seconds));
      }
      expires = static_cast<std::int64_t>(created + *ttl_seconds);
    }
    auto stmt = lock.statement(kUpsert);
    if (!stmt) return prefixed("cache_put", stmt.error());
    Status bound = stmt->bind_text(1, ns);
    if (bound) bound = stmt->bind_text(2, key);
    if (bound) bound = stmt->bind_text(3, value);
    if (bound) bound = stmt->bind_int64(4, *now);
    if (bound) bound = expires ? stmt->bind_int64(5, *expires) : stmt->bind_null(5);
    if (!bound) return prefixed("cache_put", bound.error());
    if (auto done = stmt->run_to_done(); !done) return prefixed("cache_put", done.error());
    return Json(nullptr);
  });
}

Result<Json> CacheDb::get(const std::string& ns, const std::string& key) {
  return run_locked(connection(), [&](ConnectionLock& lock) -> Result<Json> {
    auto now = storable_now(clock_);
    if (!now) return prefixed("expire", now.error());
    std::optional<std::int64_t> id;
    {
      auto find = lock.statement(kFindKey);
      if (!find) return prefixed("prepare", find.error());
      if (!find->bind_text(1, ns) || !find->bind_text(2, key)) return Json(nullptr);
      if (find->step() == SQLITE_ROW) id = sqlite3_column_int64(find->get(), 0);
    }
    if (id) {
      const std::size_t size = ColumnSizes(lock.db(), "value").of(*id);
      if (size > kMaxValueBytes) {
        // Longer than any put takes (a row from elsewhere): answered as
        // missing once expired, else refused, without reading it.
        auto expired = lock.statement(kExpiredId);
        if (!expired) return prefixed("expire", expired.error());
        Status bound = expired->bind_int64(1, *now);
        if (bound) bound = expired->bind_int64(2, *id);
        if (!bound) return prefixed("expire", bound.error());
        if (expired->step() != SQLITE_ROW) {
          return make_error(fmt::format(
              "cache_get: the value holds {} bytes, more than the {} bytes one answer carries;"
              " cache_put a shorter value or cache_clear the namespace",
              size, kMaxValueBytes));
        }
      }
    }
    {
      auto expire = lock.statement(kExpireKey);
      if (!expire) return prefixed("expire", expire.error());
      Status bound = expire->bind_text(1, ns);
      if (bound) bound = expire->bind_text(2, key);
      if (bound) bound = expire->bind_int64(3, *now);
      if (!bound) return prefixed("expire", bound.error());
      if (auto done = expire->run_to_done(); !done) return prefixed("expire", done.error());
    }
    if (!id) return Json(nullptr);
    auto query = lock.statement(kSelectValue);
    if (!query) return prefixed("prepare", query.error());
    if (!query->bind_text(1, ns) || !query->bind_text(2, key)) return Json(nullptr);
    if (query->step() != SQLITE_ROW) return Json(nullptr);
    auto text = text_column(query->get(), 0);
    if (!text) return Json(nullptr);
    return Json(std::move(*text));
  });
}

Result<Json> CacheDb::list(const std::string& ns) {
  return run_locked(connection(), [&](ConnectionLock& lock) -> Result<Json> {
    auto now = storable_now(clock_);
    if (!now) return prefixed("expire", now.error());
    {
      // By the expiry index: only expired rows are read, never the times
      // behind a long value.
      auto expire = lock.statement(kExpireNamespaceByExpiry);
      if (!expire) return prefixed("expire", expire.error());
      Status bound = expire->bind_text(1, ns);
      if (bound) bound = expire->bind_int64(2, *now);
      if (!bound) return prefixed("expire", bound.error());
      if (auto done = expire->run_to_done(); !done) return prefixed("expire", done.error());
    }
    {
      // The size of the answer before any of it is read: the bytes of the
      // entries' namespaces, keys and values and their records, up to just
      // past the bound.
      auto ids = lock.statement(kNamespaceIds);
      if (!ids) return prefixed("prepare", ids.error());
      if (auto bound = ids->bind_text(1, ns); !bound) return prefixed("query", bound.error());
      ColumnSizes keys(lock.db(), "key");
      ColumnSizes values(lock.db(), "value");
      std::size_t bytes = 0;
      while (ids->step() == SQLITE_ROW) {
        const std::int64_t id = sqlite3_column_int64(ids->get(), 0);
        bytes += kListEntryBytes + ns.size() + keys.of(id) + values.of(id);
        if (bytes > kMaxAnswerBytes) {
          return make_error(fmt::format(
              "cache_list: the namespace's entries hold more than {} bytes, more than one answer"
              " carries; cache_get its entries by key, or cache_clear it",
              kMaxAnswerBytes));
        }
      }
    }
    auto query = lock.statement(kSelectNamespace);
    if (!query) return prefixed("prepare", query.error());
    if (auto bound = query->bind_text(1, ns); !bound) return prefixed("query", bound.error());
    std::vector<std::pair<std::int64_t, Json>> rows;
    for (;;) {
      const int rc = query->step();
      if (rc == SQLITE_DONE) break;
      if (rc != SQLITE_ROW) return prefixed("row", sqlite_message(lock.db()));
      auto entry = entry_from_row(query->get());
      if (!entry) return prefixed("row", entry.error());
      rows.emplace_back(sqlite3_column_int64(query->get(), 4), std::move(*entry));
    }
    // Newest first; entries of the same second keep the index's order.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    Json entries = Json::array();
    entries.get_ref<Json::array_t&>().reserve(rows.size());
    for (auto& row : rows) entries.push_back(std::move(row.second));
    return entries;
  });
}

Result<Json> CacheDb::clear(const std::string& ns) {
  return run_locked(connection(), [&](ConnectionLock& lock) -> Result<Json> {
    auto stmt = lock.statement(kClearNamespace);
    if (!stmt) return prefixed("cache_clear", stmt.error());
    if (auto bound = stmt->bind_text(1, ns); !bound) return prefixed("cache_clear", bound.error());
    if (auto done = stmt->run_to_done(); !done) return prefixed("cache_clear", done.error());
    return Json(static_cast<std::uint64_t>(sqlite3_changes64(lock.db())));
  });
}

Result<Json> CacheDb::stats() {
  return run_locked(connection(), [&](ConnectionLock& lock) -> Result<Json> {
    std::uint64_t total = 0;
    {
      auto count = lock.statement(kCount);
      if (!count) return prefixed("count", count.error());
      if (count->step() != SQLITE_ROW) return prefixed("count", sqlite_message(lock.db()));
      auto value = time_column(count->get(), 0);  // a non-negative integer
      if (!value) return prefixed("count", value.error());
      total = *value;
    }
    Json namespaces = Json::array();
    {
      auto query = lock.statement(kNamespaces);
      if (!query) return prefixed("prepare", query.error());
      // A stepping failure ends the list with what was read; unreadable rows are skipped.
      std::size_t bytes = 0;
      while (query->step() == SQLITE_ROW) {
        auto ns = text_column(query->get(), 0);
        if (!ns) continue;
        bytes += kStatsNameBytes + ns->size();
        if (bytes > kMaxAnswerBytes) {
          return make_error(fmt::format(
              "cache_stats: the cache's namespaces hold more than {} bytes of names, more than"
              " one answer carries; cache_clear the namespaces no longer used",
              kMaxAnswerBytes));
        }
        namespaces.push_back(std::move(*ns));
      }
    }
    auto path = db_path();
    if (!path) return make_error(path.error());
    std::error_code ec;
    const auto size = std::filesystem::file_size(*path, ec);
    Json stats = Json::object();
    stats["total_entries"] = total;
    stats["namespaces"] = std::move(namespaces);
    stats["size_bytes"] = ec ? std::uint64_t{0} : static_cast<std::uint64_t>(size);
    stats["db_path"] = utf8_lossy(*path);
    return stats;
  });
}

}  // namespace vemo::app::local
