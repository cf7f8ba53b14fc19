// cache_put and cache_get through their command entries, next to the same
// statements run on SQLite directly (prepared and finalised per call, as the
// bodies do), on the same connection settings.
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <benchmark/benchmark.h>

#include "framework/ipc/command_table_test_support.h"
#include "src/commands/cache.h"
#include "src/commands/cache_db.h"

namespace vemo::app {
namespace {

using ipc::table_testing::await_entry;

// A 100-byte value shared by both fixtures, so the command path and the direct SQLite path store
// the same payload.
const std::string kValue(100, 'v');

// Makes a new unique folder under the system temp directory and answers its path, or an empty
// string when mkdtemp fails.
std::string fresh_folder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "vemo-cache-bench-XXXXXX").string();
  // mkdtemp replaces the trailing XXXXXX inside the string's own buffer, so `pattern` then holds
  // the name of the folder it made.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Members initialise in declaration order: `home` must exist before `db`, whose home-folder
// callback reads it through `this`, and `db` before the table bound to it.
struct BodiesFixture {
  std::string home = fresh_folder();
  local::CacheDb db{&local::CacheDb::system_now,
                    [this] { return std::optional<std::string>(home); }};
  ipc::CommandTable table = cache_commands(db);
  // init_cache is awaited first, because until it runs every put or get answers the
  // not-initialized error.
  BodiesFixture() { (void)await_entry(table, "init_cache"); }
  ~BodiesFixture() { std::filesystem::remove_all(home); }

  Result<ipc::Json> put(const std::string& key) {
    return await_entry(table, "cache_put",
                       {{"namespace", "bench"}, {"key", key}, {"value", kValue}});
  }
  Result<ipc::Json> get(const std::string& key) {
    return await_entry(table, "cache_get", {{"namespace", "bench"}, {"key", key}});
  }
};

// Opens cache.db in the fresh folder with the same open flags, extended result codes and busy
// timeout as the command path, and sets up the same table and indexes.
struct DirectFixture {
  std::string home = fresh_folder();
  sqlite3* db = nullptr;
  DirectFixture() {
    sqlite3_open_v2(
        (home + "/cache.db").c_str(), &db,
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX,
        nullptr);
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, 5000);
    for (const char* sql :
         {"PRAGMA journal_mode = WAL", "PRAGMA busy_timeout = 5000",
          "CREATE TABLE IF NOT EXISTS cache_entries (id INTEGER PRIMARY KEY, namespace TEXT NOT "
          "NULL,"
          " key TEXT NOT NULL, value TEXT NOT NULL, created_at INTEGER NOT NULL, expires_at "
          "INTEGER,"
          " UNIQUE(namespace, key))",
          "CREATE INDEX IF NOT EXISTS idx_cache_ns ON cache_entries(namespace)",
          "CREATE INDEX IF NOT EXISTS idx_cache_expires ON cache_entries(expires_at)"}) {
      run(sql, [](sqlite3_stmt*) {});
    }
  }
  ~DirectFixture() {
    sqlite3_close_v2(db);
    std::filesystem::remove_all(home);
  }
  // Prepares, binds, steps and finalises on every call. Each row's first column goes through
  // DoNotOptimize so the compiler keeps the read. An INSERT or DELETE yields no row, so the loop
  // ends at its first step.
  template <typename Bind>
  void run(const char* sql, Bind bind) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr);
    bind(stmt);
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_text(stmt, 0));
    }
    sqlite3_finalize(stmt);
  }
  // The upsert uses no TTL, so expires_at is null. Once a key has been written, a later put
  // replaces that row's value and created_at instead of adding a row.
  void put(const std::string& key, std::int64_t now) {
    run("INSERT INTO cache_entries (namespace, key, value, created_at, expires_at) VALUES (?1, ?2, "
        "?3, ?4, ?5)"
        " ON CONFLICT(namespace, key) DO UPDATE SET value = excluded.value, created_at = "
        "excluded.created_at,"
        " expires_at = excluded.expires_at",
        [&](sqlite3_stmt* s) {
          sqlite3_bind_text(s, 1, "bench", -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(s, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
          sqlite3_bind_text(s, 3, kValue.data(), static_cast<int>(kValue.size()), SQLITE_TRANSIENT);
          sqlite3_bind_int64(s, 4, now);
          sqlite3_bind_null(s, 5);
        });
  }
  // Deletes the key if it has expired, then reads it, matching the order of the command's get.
  void get(const std::string& key, std::int64_t now) {
    run("DELETE FROM cache_entries WHERE namespace = ?1 AND key = ?2 AND expires_at IS NOT NULL"
        " AND expires_at <= ?3",
        [&](sqlite3_stmt* s) {
          sqlite3_bind_text(s, 1, "bench", -1, SQLITE_TRANSIENT);
          sqlite3_bind_text(s, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
          sqlite3_bind_int64(s, 3, now);
        });
    run("SELECT value FROM cache_entries WHERE namespace = ?1 AND key = ?2", [&](sqlite3_stmt* s) {
      sqlite3_bind_text(s, 1, "bench", -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(s, 2, key.data(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    });
  }
};

// Cycles through 1000 keys: i = 1234 gives "key-234". Puts after the first 1000 therefore
// overwrite existing rows.
std::string key_of(std::size_t i) { return "key-" + std::to_string(i % 1000); }

void BM_CachePutBodies(benchmark::State& state) {
  BodiesFixture f;
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(f.put(key_of(i++)));
}

void BM_CachePutDirect(benchmark::State& state) {
  DirectFixture f;
  std::size_t i = 0;
  for (auto _ : state) {
    f.put(key_of(i++), static_cast<std::int64_t>(*local::CacheDb::system_now()));
  }
}

void BM_CacheGetBodies(benchmark::State& state) {
  BodiesFixture f;
  // Fills all 1000 keys before timing, so every timed get finds a row.
  for (std::size_t i = 0; i < 1000; ++i) (void)f.put(key_of(i));
  std::size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(f.get(key_of(i++)));
}

void BM_CacheGetDirect(benchmark::State& state) {
  DirectFixture f;
  // Reads the clock once for the prefill; dereferencing it assumes the clock reads after the
  // epoch.
  const auto now = static_cast<std::int64_t>(*local::CacheDb::system_now());
  for (std::size_t i = 0; i < 1000; ++i) f.put(key_of(i), now);
  std::size_t i = 0;
  for (auto _ : state) f.get(key_of(i++), static_cast<std::int64_t>(*local::CacheDb::system_now()));
}

// Reports each benchmark's time per iteration in microseconds.
BENCHMARK(BM_CachePutBodies)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CachePutDirect)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CacheGetBodies)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CacheGetDirect)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vemo::app
