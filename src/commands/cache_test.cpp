/*
 * Tests for the six cache commands, called through the command table: CacheCalls finds each entry
 * by name and awaits its reply, and CacheTest runs them against a CacheDb whose clock and home
 * folder the test sets. Most tests call init first, then check replies, file modes, expiry,
 * ordering, size bounds and poisoning. Some write rows straight into cache.db over a second
 * sqlite3 connection (exec_elsewhere, insert_rows) to reach states the commands never produce. The
 * last tests drive the worker directly: replies in call order from one other thread, a concurrent
 * init, and stop dropping the queued calls.
 */
#include "src/commands/cache.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "framework/ipc/command_table_test_support.h"
#include "src/commands/cache_db.h"
#include "src/commands/local_test_support.h"

namespace vemo::app {
namespace {

using ipc::Json;
using ipc::table_testing::await_entry;
using local::CacheDb;
// 2^63 - 1, the largest int64. The tests use it as both a clock reading and a bound on now + ttl,
// and expect a time just past it to be refused.
constexpr std::uint64_t kMaxStorable =
    static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

// The six cache commands, each called through its entry of the table.
class CacheCalls {
 public:
  // The table built without a database argument; the last test uses this form and expects the
  // database under the TempHome folder.
  CacheCalls() : table_(cache_commands()) {}
  // The table bound to the given database, so a test can run several CacheDb objects side by side.
  explicit CacheCalls(CacheDb& db) : table_(cache_commands(db)) {}

  Result<Json> init_cache() { return await_entry(table_, "init_cache"); }
  Result<Json> cache_put(const std::string& ns, const std::string& key, const std::string& value,
                         std::optional<std::uint64_t> ttl_seconds) {
    Json args = {{"namespace", ns}, {"key", key}, {"value", value}};
    // ttlSeconds is sent only when given; without it the entry has no expiry, as
    // ExpiryFollowsTheLatestPut checks.
    if (ttl_seconds) args["ttlSeconds"] = *ttl_seconds;
    return await_entry(table_, "cache_put", std::move(args));
  }
  Result<Json> cache_get(const std::string& ns, const std::string& key) {
    return await_entry(table_, "cache_get", {{"namespace", ns}, {"key", key}});
  }
  Result<Json> cache_list(const std::string& ns) {
    return await_entry(table_, "cache_list", {{"namespace", ns}});
  }
  Result<Json> cache_clear(const std::string& ns) {
    return await_entry(table_, "cache_clear", {{"namespace", ns}});
  }
  Result<Json> cache_stats() { return await_entry(table_, "cache_stats"); }

 private:
  ipc::CommandTable table_;
};

// A cache over a private HOME with a clock the test sets.
class CacheTest : public ::testing::Test {
 protected:
  // The lambdas capture this and run only later, inside commands. db_ is declared before cache_,
  // so *db_ already exists when cache_ builds its table from it.
  CacheTest()
      : db_(std::make_unique<CacheDb>([this] { return clock(); }, [this] { return home(); })),
        cache_(*db_) {}

  std::optional<std::uint64_t> clock() {
    // Throwing here makes an exception unwind through put while it holds the connection mutex,
    // which FailureUnwindingInsideTheLockPoisonsIt relies on.
    if (clock_throws_) throw std::runtime_error("clock failed");
    return now_;
  }
  std::optional<std::string> home() const {
    // home_override_ unset means the temp folder. Set to an empty inner optional, it makes the
    // callback answer nullopt, the "no home" case.
    if (!home_override_) return home_.path().string();
    return *home_override_;
  }

  void init() {
    // ASSERT_* in a void helper returns only from the helper; the calling test goes on.
    auto reply = cache_.init_cache();
    ASSERT_TRUE(reply.ok()) << reply.error();
  }
  void put(const std::string& ns, const std::string& key, const std::string& value,
           std::optional<std::uint64_t> ttl = std::nullopt) {
    auto reply = cache_.cache_put(ns, key, value, ttl);
    ASSERT_TRUE(reply.ok()) << reply.error();
    // A successful put replies null.
    EXPECT_TRUE(reply->is_null());
  }
  Json get(const std::string& ns, const std::string& key) {
    auto reply = cache_.cache_get(ns, key);
    // EXPECT rather than ASSERT, so the helper can still return a value. On failure it returns a
    // placeholder that no expected value matches.
    EXPECT_TRUE(reply.ok()) << reply.error();
    return reply.ok() ? *reply : Json("<error>");
  }
  Json list(const std::string& ns) {
    auto reply = cache_.cache_list(ns);
    EXPECT_TRUE(reply.ok()) << reply.error();
    return reply.ok() ? *reply : Json::array();
  }
  Json stats() {
    auto reply = cache_.cache_stats();
    EXPECT_TRUE(reply.ok()) << reply.error();
    return reply.ok() ? *reply : Json::object();
  }
  // Where init is expected to place the database under the temp home.
  std::filesystem::path db_file() const { return home_.path() / ".vemo" / "cache.db"; }

  testing::TempHome home_;
  std::optional<std::optional<std::string>> home_override_;
  // The damaged-file name in ADamagedDatabaseIsMovedAsideAndTheCacheStartsAfresh is built from
  // this starting second.
  std::optional<std::uint64_t> now_ = 1'700'000'000;
  bool clock_throws_ = false;
  std::unique_ptr<CacheDb> db_;
  CacheCalls cache_;
};

TEST_F(CacheTest, FirstInitRepliesPathSecondAlreadyInitialized) {
  auto first = cache_.init_cache();
  ASSERT_TRUE(first.ok()) << first.error();
  const std::string path = first->get<std::string>();
  // The reply is the full path: it must equal db_file() and the file must exist after the first
  // init.
  EXPECT_TRUE(path.ends_with("/.vemo/cache.db")) << path;
  EXPECT_EQ(path, db_file().string());
  EXPECT_TRUE(std::filesystem::exists(db_file()));

  // A second init opens nothing new and replies the fixed text.
  auto second = cache_.init_cache();
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(*second, Json("already initialized"));
}

// The cache is the user's alone: its folder 0700 and the database with the
// files SQLite adds beside it 0600, whatever the umask, also where an earlier
// run left them open to others.
TEST_F(CacheTest, FolderAndFilesArePrivate) {
  namespace fs = std::filesystem;
  // lstat does not follow a symlink. A missing file gives -1, so a failed check shows "missing"
  // rather than a wrong mode.
  const auto mode_of = [](const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
  };
  struct Case {
    const char* name;
    std::function<void()> arrange;
  };
  const Case cases[] = {
      {"fresh", [] {}},
      {"left open by an earlier run",
       [&] {
         // Pre-creates the folder at 0755 and the database and journal at 0644, to check that init
         // tightens modes that already exist.
         fs::create_directories(db_file().parent_path());
         ::chmod(db_file().parent_path().c_str(), 0755);
         for (const char* suffix : {"", "-journal"}) {
           const fs::path file = db_file().string() + suffix;
           testing::write_bytes(file, "");
           ::chmod(file.c_str(), 0644);
         }
       }},
  };
  // With umask 022, files created without an explicit mode would come out 0755 or 0644, so a 0700
  // or 0600 result shows the modes are set on purpose. The old mask is restored after the loop.
  const mode_t old_mask = ::umask(022);
  for (const auto& c : cases) {
    std::error_code ignored;
    // Clears what the previous case left, so each case starts only from its own arrangement.
    fs::remove_all(db_file().parent_path(), ignored);
    c.arrange();
    // A fresh CacheDb per case; the fixture's db_ stays unused here.
    CacheDb db([this] { return clock(); }, [this] { return home(); });
    CacheCalls cache(db);
    auto reply = cache.init_cache();
    ASSERT_TRUE(reply.ok()) << c.name << ": " << reply.error();
    // The put makes SQLite write, so the -wal and -shm files beside the database exist and can be
    // checked.
    ASSERT_TRUE(cache.cache_put("n", "k", "v", std::nullopt).ok()) << c.name;
    EXPECT_EQ(mode_of(db_file().parent_path()), 0700) << c.name;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      EXPECT_EQ(mode_of(db_file().string() + suffix), 0600) << c.name << ": cache.db" << suffix;
    }
    // The journal is checked only when it still exists; the fresh case never creates one.
    if (fs::exists(db_file().string() + "-journal")) {
      EXPECT_EQ(mode_of(db_file().string() + "-journal"), 0600) << c.name;
    }
  }
  ::umask(old_mask);
}

TEST_F(CacheTest, DataCommandsBeforeInitAreRefused) {
  const std::vector<std::pair<const char*, std::function<Result<Json>()>>> calls = {
      {"cache_put", [&] { return cache_.cache_put("n", "k", "v", std::nullopt); }},
      {"cache_get", [&] { return cache_.cache_get("n", "k"); }},
      {"cache_list", [&] { return cache_.cache_list("n"); }},
      {"cache_clear", [&] { return cache_.cache_clear("n"); }},
      {"cache_stats", [&] { return cache_.cache_stats(); }},
  };
  // Every data command is refused with the same text before init, and none of them creates the
  // database file.
  for (const auto& [name, call] : calls) {
    auto reply = call();
    ASSERT_FALSE(reply.ok()) << name;
    EXPECT_EQ(reply.error(), "Cache not initialized \xE2\x80\x94 call init_cache first") << name;
  }
  EXPECT_FALSE(std::filesystem::exists(db_file()));
}

TEST_F(CacheTest, InitFailuresLeaveTheCacheClosed) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string expected_prefix;
  };
  const std::vector<Case> cases = {
      {"no home", [&] { home_override_ = std::optional<std::string>(); }, "no home directory"},
      {"home is a file",
       [&] {
         // A plain file stands where the home folder should be, so creating .vemo under it fails.
         testing::write_bytes(home_.path() / "plain", "x");
         home_override_ = (home_.path() / "plain").string();
       },
       "mkdir failed: "},
      {"database is a folder",
       [&] {
         // A folder sits at the database path: creating the folders succeeds, then opening the
         // database fails.
         std::filesystem::create_directories(home_.path() / "h2" / ".vemo" / "cache.db");
         home_override_ = (home_.path() / "h2").string();
       },
       "sqlite open: "},
  };
  for (const auto& c : cases) {
    c.arrange();
    auto reply = cache_.init_cache();
    ASSERT_FALSE(reply.ok()) << c.name;
    EXPECT_TRUE(reply.error().starts_with(c.expected_prefix)) << c.name << ": " << reply.error();
    // After a failed init the slot stays empty, so data commands still give the not-initialized
    // error.
    auto after = cache_.cache_get("n", "k");
    ASSERT_FALSE(after.ok());
    EXPECT_EQ(after.error(), CacheDb::kNotInitialized) << c.name;
  }
  // With the override cleared, init succeeds on the same CacheDb: a failure does not block a
  // retry.
  home_override_.reset();
  init();  // a failed init may be retried
}

// A file that is no database is kept aside and the cache starts empty; a
// later start finds the new one.
TEST_F(CacheTest, ADamagedDatabaseIsMovedAsideAndTheCacheStartsAfresh) {
  namespace fs = std::filesystem;
  // 4096 bytes of 'x', which SQLite cannot open as a database.
  const std::string garbage(4096, 'x');
  fs::create_directories(db_file().parent_path());
  testing::write_bytes(db_file(), garbage);
  // The aside name ends in the clock's second, 1700000000. This name is taken, so the moved file
  // must get the "-1" suffix checked below.
  const fs::path earlier = db_file().string() + ".damaged-1700000000";
  testing::write_bytes(earlier, "an earlier one");  // same second: not overwritten

  init();
  put("n", "k", "v");
  EXPECT_EQ(get("n", "k"), "v");
  const fs::path aside = db_file().string() + ".damaged-1700000000-1";
  EXPECT_EQ(testing::read_bytes(aside), garbage);
  EXPECT_EQ(testing::read_bytes(earlier), "an earlier one");
  struct stat st {};
  // The new database that replaced the damaged one is private too.
  ASSERT_EQ(::stat(db_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Destroying the first CacheDb before opening the file again models a second start.
  db_.reset();  // the next start
  CacheDb restarted([this] { return clock(); }, [this] { return home(); });
  CacheCalls cache(restarted);
  ASSERT_TRUE(cache.init_cache().ok());
  EXPECT_EQ(*cache.cache_get("n", "k"), "v");
  // The second start opens the good file normally and moves nothing aside.
  EXPECT_FALSE(fs::exists(db_file().string() + ".damaged-1700000000-2"));
}

TEST_F(CacheTest, ZeroTtlIsGoneAtNextGetAndAfterList) {
  init();
  // ttl 0 gives expires_at = now, which already counts as expired.
  put("n", "get-me", "v", 0);
  put("n", "list-me", "v", 0);
  put("n", "stays", "v");
  // All three rows are counted: stats does not drop expired rows.
  EXPECT_EQ(stats()["total_entries"], 3);     // no sweep before stats
  EXPECT_TRUE(get("n", "get-me").is_null());  // same second: <= now has expired
  // get deleted the expired row it found, so only two rows remain.
  EXPECT_EQ(stats()["total_entries"], 2);
  const Json entries = list("n");
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]["key"], "stays");
  // list dropped the other expired row, leaving only "stays".
  EXPECT_EQ(stats()["total_entries"], 1);
}

// Newest first; entries put in the same second keep the order they were
// first put in; a put again of a key takes its new time; other namespaces
// are not listed.
TEST_F(CacheTest, ListIsNewestFirst) {
  init();
  // Trace: five@5, seven-a@7, seven-b@7, six@6, again@4 then again@9. Newest first gives again(9),
  // seven-a(7), seven-b(7), six(6), five(5); the earlier time of "again" is replaced.
  const std::vector<std::pair<std::uint64_t, const char*>> puts = {
      {1'700'000'005, "five"}, {1'700'000'007, "seven-a"}, {1'700'000'007, "seven-b"},
      {1'700'000'006, "six"},  {1'700'000'004, "again"},   {1'700'000'009, "again"}};
  for (const auto& [at, key] : puts) {
    now_ = at;
    put("n", key, "v");
  }
  // A row in another namespace must not show up in the list of "n".
  put("other", "k", "v");
  now_ = 1'700'000'010;
  std::vector<std::string> keys;
  for (const auto& entry : list("n")) keys.push_back(entry["key"]);
  EXPECT_EQ(keys, (std::vector<std::string>{"again", "seven-a", "seven-b", "six", "five"}));
}

TEST_F(CacheTest, ExpiryFollowsTheLatestPut) {
  init();
  // Put at 1700000000 with ttl 10: expires_at 1700000010.
  put("n", "k", "v1", 10);
  EXPECT_EQ(list("n")[0]["expires_at"], 1'700'000'010);
  now_ = 1'700'000'005;
  put("n", "k", "v2");  // no ttl: the earlier expiry goes
  EXPECT_TRUE(list("n")[0]["expires_at"].is_null());
  now_ = 1'700'000'100;
  EXPECT_EQ(get("n", "k"), "v2");
  // At 1700000100 with ttl 5: expires_at 1700000105. It is still live at 104 and gone at 105,
  // because expiry at exactly now counts as expired.
  put("n", "k", "v3", 5);  // a new ttl counts from the new put
  EXPECT_EQ(list("n")[0]["expires_at"], 1'700'000'105);
  now_ = 1'700'000'104;
  EXPECT_EQ(get("n", "k"), "v3");
  now_ = 1'700'000'105;
  EXPECT_TRUE(get("n", "k").is_null());
}

TEST_F(CacheTest, TimesThatCannotBeStoredAreRejectedAndTheRowStays) {
  struct Case {
    std::uint64_t now;
    std::uint64_t ttl;
    bool accepted;
  };
  // Trace from now 1000: adding the uint64 maximum wraps; 1000 + (2^63 - 1 - 999) = 2^63, one past
  // int64; 1000 + (2^63 - 1 - 1000) = 2^63 - 1 fits. At now = 2^63 - 1, ttl 0 fits and ttl 1
  // passes the bound.
  const std::vector<Case> cases = {
      {1'000, std::numeric_limits<std::uint64_t>::max(), false},  // would wrap around 2^64
      {1'000, kMaxStorable - 999, false},                         // one past 2^63 - 1
      {1'000, kMaxStorable - 1'000, true},                        // exactly 2^63 - 1
      {kMaxStorable, 0, true},
      {kMaxStorable, 1, false},
  };
  init();
  for (const auto& c : cases) {
    // Each case starts from a row with no expiry created at 500.
    now_ = 500;
    put("n", "k", "old");
    now_ = c.now;
    auto reply = cache_.cache_put("n", "k", "new", c.ttl);
    // The clock is set back to 500 before listing, so an accepted expiry, always at least 1000, is
    // still in the future and the row is not swept.
    now_ = 500;
    const Json entries = list("n");
    ASSERT_EQ(entries.size(), 1u);
    if (c.accepted) {
      EXPECT_TRUE(reply.ok()) << c.now << "+" << c.ttl << ": " << reply.error();
      EXPECT_EQ(entries[0]["value"], "new");
      EXPECT_EQ(entries[0]["expires_at"].get<std::uint64_t>(), c.now + c.ttl);
    } else {
      ASSERT_FALSE(reply.ok()) << c.now << "+" << c.ttl;
      EXPECT_TRUE(reply.error().starts_with("cache_put: ")) << reply.error();
      // A refused put leaves the old row untouched: its value, its null expiry and its created_at
      // of 500.
      EXPECT_EQ(entries[0]["value"], "old");
      EXPECT_TRUE(entries[0]["expires_at"].is_null());
      EXPECT_EQ(entries[0]["created_at"], 500);
    }
  }
}

TEST_F(CacheTest, ClockOutOfRangeIsAnOrderlyRejection) {
  init();
  put("n", "k", "v");
  for (const auto now :
       {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(kMaxStorable + 1)}) {
    now_ = now;
    auto put_reply = cache_.cache_put("n", "k", "x", std::nullopt);
    ASSERT_FALSE(put_reply.ok());
    EXPECT_TRUE(put_reply.error().starts_with("cache_put: ")) << put_reply.error();
    auto get_reply = cache_.cache_get("n", "k");
    ASSERT_FALSE(get_reply.ok());
    // get needs the time too, for its expiry step, so it fails with that step's prefix rather than
    // answering.
    EXPECT_TRUE(get_reply.error().starts_with("expire: ")) << get_reply.error();
  }
  now_ = 1'700'000'000;
  // Once the clock is back in range, the row is as it was before the refused calls.
  EXPECT_EQ(get("n", "k"), "v");
}

TEST_F(CacheTest, UpsertKeepsIdAndMovesEntryToFront) {
  init();
  now_ = 100;
  put("n", "a", "a1");
  now_ = 101;
  put("n", "b", "b1");
  Json before = list("n");
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0]["key"], "b");
  EXPECT_EQ(before[1]["key"], "a");
  // The id of "a" before the upsert, compared after it.
  const auto id_a = before[1]["id"].get<std::int64_t>();

  now_ = 102;
  put("n", "a", "a2");
  Json after = list("n");
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[0]["key"], "a");
  // A put again keeps the row's id but takes the new time (102) and value, so "a" moves ahead of
  // "b".
  EXPECT_EQ(after[0]["id"].get<std::int64_t>(), id_a);
  EXPECT_EQ(after[0]["value"], "a2");
  EXPECT_EQ(after[0]["created_at"], 102);
  EXPECT_EQ(after[1]["key"], "b");
}

TEST_F(CacheTest, RepliesKeepTheirFieldOrder) {
  init();
  put("n", "k", "v", 7);
  const Json entry = list("n")[0];
  std::vector<std::string> keys;
  for (const auto& item : entry.items()) keys.push_back(item.key());
  // This order is not alphabetical, so the test passes only if ipc::Json keeps keys in insertion
  // order.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "namespace", "key", "value", "created_at",
                                            "expires_at"}));
  EXPECT_EQ(entry["namespace"], "n");
  EXPECT_EQ(entry["created_at"], 1'700'000'000);
  EXPECT_EQ(entry["expires_at"], 1'700'000'007);

  const Json s = stats();
  keys.clear();
  for (const auto& item : s.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"total_entries", "namespaces", "size_bytes", "db_path"}));
  EXPECT_EQ(s["db_path"], db_file().string());
  // A database file holding a row has a nonzero size.
  EXPECT_GT(s["size_bytes"].get<std::uint64_t>(), 0u);
}

TEST_F(CacheTest, NamespacesListInByteOrder) {
  init();
  // Trace: "B" is byte 0x42 and sorts before "a" (0x61) and "b". The second "b" is an upsert of
  // key "kb", and each namespace is named once.
  for (const char* ns : {"b", "B", "a", "b"}) put(ns, std::string("k") + ns, "v");
  EXPECT_EQ(stats()["namespaces"], Json({"B", "a", "b"}));
}

TEST_F(CacheTest, ClearCountsExpiredRowsAndKeepsOtherNamespaces) {
  init();
  put("n", "e1", "v", 0);
  put("n", "e2", "v", 1);
  put("n", "live", "v");
  put("other", "k", "v");
  // Ten seconds later, e1 (ttl 0) and e2 (ttl 1) have both expired.
  now_ = *now_ + 10;
  auto cleared = cache_.cache_clear("n");
  ASSERT_TRUE(cleared.ok()) << cleared.error();
  // clear counts every row it deletes from the namespace, the expired ones included: 3.
  EXPECT_EQ(*cleared, 3);
  auto unknown = cache_.cache_clear("nobody");
  ASSERT_TRUE(unknown.ok());
  // Clearing a namespace with no rows answers 0, not an error.
  EXPECT_EQ(*unknown, 0);
  EXPECT_EQ(get("other", "k"), "v");
  // Only the namespace that was not cleared remains.
  EXPECT_EQ(stats()["namespaces"], Json({"other"}));
}

TEST_F(CacheTest, EmptyTextsAndUnknownKeys) {
  init();
  // Empty namespace, key and value are all accepted, and the empty value reads back as "".
  put("", "", "");
  EXPECT_EQ(get("", ""), "");
  // An unknown key in a known namespace answers null.
  EXPECT_TRUE(get("", "missing").is_null());
  EXPECT_TRUE(list("unknown").empty());
  EXPECT_EQ(list("").size(), 1u);
  // Text is bound, never spliced into the statement.
  put("n'; DROP TABLE cache_entries; --", "k", "v");
  EXPECT_EQ(get("n'; DROP TABLE cache_entries; --", "k"), "v");
  // Two rows, the empty one and the quoted one: the table is intact.
  EXPECT_EQ(stats()["total_entries"], 2);
}

TEST_F(CacheTest, RowsSurviveARestart) {
  init();
  put("n", "kept", "v");
  put("n", "expiring", "v", 5);
  // The first CacheDb is destroyed before a second opens the same file.
  db_.reset();
  now_ = *now_ + 60;
  CacheDb restarted([this] { return clock(); }, [this] { return home(); });
  CacheCalls cache(restarted);
  ASSERT_TRUE(cache.init_cache().ok());
  // The expired row is still counted after the restart, since stats does not sweep.
  EXPECT_EQ(cache.cache_stats()->at("total_entries"), 2);
  const Json entries = *cache.cache_list("n");
  ASSERT_EQ(entries.size(), 1u);
  // list sweeps the row whose five seconds have passed, leaving only "kept".
  EXPECT_EQ(entries[0]["key"], "kept");
}

TEST_F(CacheTest, ForeignRowsThatCannotBeReadAreHandled) {
  init();
  put("n", "good", "v");
  sqlite3* raw = nullptr;
  // A connection of the test's own writes rows the commands would refuse to write.
  ASSERT_EQ(sqlite3_open(db_file().c_str(), &raw), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(raw,
                         "INSERT INTO cache_entries (namespace, key, value, created_at) "
                         "VALUES ('n', 'bad', CAST(x'FFFE41' AS TEXT), 1);"
                         "INSERT INTO cache_entries (namespace, key, value, created_at) "
                         "VALUES ('neg', 'k', 'v', -5);",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(raw);

  EXPECT_TRUE(get("n", "bad").is_null());  // not UTF-8: no value
  // The list of "n" fails as a whole: one unreadable row refuses the answer.
  auto bad_text = cache_.cache_list("n");
  ASSERT_FALSE(bad_text.ok());
  EXPECT_TRUE(bad_text.error().starts_with("row: ")) << bad_text.error();
  // created_at -5 is not a time the cache can read back, so its list is refused as well.
  auto bad_time = cache_.cache_list("neg");
  ASSERT_FALSE(bad_time.ok());
  EXPECT_TRUE(bad_time.error().starts_with("row: ")) << bad_time.error();
  // The readable row of the same namespace is unaffected.
  EXPECT_EQ(get("n", "good"), "v");
}

// Rows put elsewhere (another program, an older version) with a value past
// what one answer carries: refused by cache_get without reading the value,
// answered as missing once expired; the list of their namespace is refused.
TEST_F(CacheTest, ValuesPastTheBoundAreRefusedUnreadAndTheirListToo) {
  init();
  put("n", "small", "v");
  sqlite3* raw = nullptr;
  ASSERT_EQ(sqlite3_open(db_file().c_str(), &raw), SQLITE_OK);
  sqlite3_stmt* insert = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(raw,
                               "INSERT INTO cache_entries (namespace, key, value, created_at,"
                               " expires_at) VALUES (?1, ?2, ?3, 1, ?4)",
                               -1, &insert, nullptr),
            SQLITE_OK);
  // Two of them pass what one list carries.
  const std::string big(CacheDb::kMaxAnswerBytes / 2, 'x');
  // SQLITE_STATIC means SQLite does not copy the text; the literals and big outlive each step.
  const auto add = [&](const char* ns, const char* key, std::optional<std::int64_t> expires) {
    sqlite3_bind_text(insert, 1, ns, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, key, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, big.data(), static_cast<int>(big.size()), SQLITE_STATIC);
    if (expires) {
      sqlite3_bind_int64(insert, 4, *expires);
    } else {
      sqlite3_bind_null(insert, 4);
    }
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    // reset lets the same statement run again. Every bind is set anew on each call, so no value
    // carries over from the row before.
    sqlite3_reset(insert);
  };
  // Three rows of 16 MiB each: no expiry, expiry a minute ahead, and already expired.
  add("n", "big", std::nullopt);
  add("n", "big later", static_cast<std::int64_t>(*now_ + 60));
  add("gone", "big", static_cast<std::int64_t>(*now_ - 1));
  sqlite3_finalize(insert);
  sqlite3_close(raw);

  // The refusal reports the stored size, 16 MiB, against the 1 MiB a get answers.
  const std::string refused = fmt::format(
      "cache_get: the value holds {} bytes, more than the {} bytes one answer carries; cache_put"
      " a shorter value or cache_clear the namespace",
      big.size(), CacheDb::kMaxValueBytes);
  // Both unexpired big values are refused, whatever their expiry.
  for (const char* key : {"big", "big later"}) {
    auto got = cache_.cache_get("n", key);
    ASSERT_FALSE(got.ok()) << key;
    EXPECT_EQ(got.error(), refused);
  }
  // Two 16 MiB values and their records pass 32 MiB, so the list is refused.
  auto listed = cache_.cache_list("n");
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(),
            fmt::format("cache_list: the namespace's entries hold more than {} bytes, more than one"
                        " answer carries; cache_get its entries by key, or cache_clear it",
                        CacheDb::kMaxAnswerBytes));
  EXPECT_EQ(get("n", "small"), "v");  // the rest of the namespace reads as before

  // Expired: missing, as any expired entry, and gone.
  EXPECT_TRUE(get("gone", "big").is_null());
  // The expired big row was deleted by the get above, so its namespace lists as empty.
  EXPECT_EQ(list("gone"), Json::array());
  // small, big and big later: 3 rows.
  EXPECT_EQ(*cache_.cache_clear("n"), Json(3));
  // Nothing is left: "gone" was already removed by the expiry on get.
  EXPECT_EQ(stats()["total_entries"], 0);
}

// What the commands take and answer is bounded: a value of 1 MiB is stored
// and read back, one byte more is refused by the decoding (nothing stored),
// and a list answers up to its bounds and refuses past them.
TEST_F(CacheTest, TakesAndAnswersUpToItsBounds) {
  init();
  // The exact bounds: a 1 MiB value and a 4 KiB namespace and key.
  const std::string value(CacheDb::kMaxValueBytes, 'v');
  const std::string name(CacheDb::kMaxNameBytes, 'n');
  put(name, name, value);
  EXPECT_EQ(get(name, name), value);
  ASSERT_EQ(list(name).size(), 1U);

  struct Row {
    const char* what;
    Result<Json> reply;
    std::string error;
  };
  // The decoding's message for text one byte past its bound.
  const auto past = [](const char* key, const char* command, std::size_t bytes, std::size_t max) {
    return fmt::format(
        "invalid args `{}` for command `{}`: text of {} bytes is longer than the {} bytes allowed",
        key, command, bytes, max);
  };
  const std::size_t v = CacheDb::kMaxValueBytes, n = CacheDb::kMaxNameBytes;
  // Each call runs while the vector is built, in order, each one byte over a single bound.
  const std::vector<Row> rows = {
      {"value", cache_.cache_put("n", "k", value + "v", std::nullopt),
       past("value", "cache_put", v + 1, v)},
      {"namespace of put", cache_.cache_put(name + "n", "k", "v", std::nullopt),
       past("namespace", "cache_put", n + 1, n)},
      {"key of put", cache_.cache_put("n", name + "n", "v", std::nullopt),
       past("key", "cache_put", n + 1, n)},
      {"key of get", cache_.cache_get("n", name + "n"), past("key", "cache_get", n + 1, n)},
      {"namespace of list", cache_.cache_list(name + "n"),
       past("namespace", "cache_list", n + 1, n)},
      {"namespace of clear", cache_.cache_clear(name + "n"),
       past("namespace", "cache_clear", n + 1, n)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ASSERT_FALSE(row.reply.ok());
    EXPECT_EQ(row.reply.error(), row.error);
  }
  // Only the first put of this test stored a row.
  EXPECT_EQ(stats()["total_entries"], 1);  // nothing refused was stored
}

// Runs `sql` on a connection of its own, as another program would.
void exec_elsewhere(const std::filesystem::path& file, const std::string& sql) {
  sqlite3* raw = nullptr;
  // A void helper, so ASSERT may return early from it.
  ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
  char* message = nullptr;
  EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
      << (message != nullptr ? message : "") << " in " << sql.substr(0, 200);
  // sqlite3_free on a null pointer does nothing, so this is also fine when exec reported no
  // message.
  sqlite3_free(message);
  sqlite3_close(raw);
}

// `count` rows of `ns`, keys "0" and up, each value `value_sql` (an SQL
// expression of the row's number x), in one transaction.
std::string insert_rows(const std::string& ns, std::size_t count, const std::string& value_sql) {
  // The recursive CTE counts x from 0 to count - 1, so count 3 gives rows 0, 1 and 2, all with
  // created_at 1. ns is pasted into the SQL text, so it must contain no quote.
  return fmt::format(
      "WITH RECURSIVE i(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM i WHERE x + 1 < {})"
      " INSERT INTO cache_entries (namespace, key, value, created_at) SELECT '{}', x, {}, 1"
      " FROM i",
      count, ns, value_sql);
}

// A namespace is listed whole, whatever its count of entries, up to the bytes
// of a long answer: each entry counts its namespace, key and value and its
// record's other fields; past that the list is refused before a value is read.
TEST_F(CacheTest, ListsTheNamespaceWholeUpToTheLongAnswersBound) {
  init();
  const std::string big(600'000, 'b');
  // Two values of 600 000 bytes: about 1.2 MB, well within the bound.
  put("two", "a", big);
  put("two", "b", big);
  // 1001 small rows: the number of entries is not limited, only their bytes.
  exec_elsewhere(db_file(), insert_rows("many", 1001, "'1'"));
  // Just at the bound: 32 entries of 1 MiB each, counted with their records.
  const std::size_t per_entry = CacheDb::kMaxAnswerBytes / 32;
  for (int i = 0; i < 32; ++i) {
    const std::string key = fmt::format("k{:02}", i);
    // Trace: per_entry = 32 MiB / 32 = 1048576, and the value is 1048576 - 128 - 4 ("edge") - 3
    // ("k00") = 1048441 bytes. Each entry then counts exactly 1048576, and 32 of them make exactly
    // 33554432, which must still be listed.
    put("edge", key, std::string(per_entry - CacheDb::kListEntryBytes - 4 - key.size(), 'e'));
  }
  put("past", "k", "v");
  // SQLite's printf with a precision repeats the %c character, so each of the 32 values is 1048576
  // bytes of 'p'. With their records they pass 32 MiB before the "k" row is even counted.
  exec_elsewhere(db_file(), insert_rows("past", 32, "printf('%.*c', 1048576, 'p')"));
  // Empty values, yet each record counts at least 5 + 1 + 128 = 134 bytes. 300000 × 134 = 40200000
  // > 33554432, so the records alone pass the bound.
  exec_elsewhere(db_file(), insert_rows("empty", 300'000, "''"));

  const std::string refused = fmt::format(
      "cache_list: the namespace's entries hold more than {} bytes, more than one answer carries;"
      " cache_get its entries by key, or cache_clear it",
      CacheDb::kMaxAnswerBytes);
  struct Row {
    const char* ns;
    std::size_t entries;  // 0: refused
  };
  for (const Row& row :
       {Row{"two", 2}, Row{"many", 1001}, Row{"edge", 32}, Row{"past", 0}, Row{"empty", 0}}) {
    SCOPED_TRACE(row.ns);
    auto listed = cache_.cache_list(row.ns);
    if (row.entries == 0) {
      ASSERT_FALSE(listed.ok());
      EXPECT_EQ(listed.error(), refused);
      continue;
    }
    ASSERT_TRUE(listed.ok()) << listed.error();
    ASSERT_EQ(listed->size(), row.entries);
    std::set<std::string> keys;
    // Distinct keys, one per entry: no row is listed twice.
    for (const Json& entry : *listed) keys.insert(entry["key"].get<std::string>());
    EXPECT_EQ(keys.size(), row.entries);
  }
  auto two = list("two");
  ASSERT_EQ(two.size(), 2U);
  EXPECT_EQ(two[0]["value"], big);
  // Both large values of "two" come back whole.
  EXPECT_EQ(two[1]["value"], big);
}

// cache_stats names every namespace, however many, up to the bytes of a long
// answer.
TEST_F(CacheTest, StatsNameEveryNamespaceUpToTheLongAnswersBound) {
  init();
  // 1003 namespaces ns0000 to ns1002, one row each.
  exec_elsewhere(db_file(),
                 "WITH RECURSIVE i(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM i WHERE x + 1 <"
                 " 1003) INSERT INTO cache_entries (namespace, key, value, created_at) SELECT"
                 " printf('ns%04d', x), 'k', 'v', 1 FROM i");
  auto counted = cache_.cache_stats();
  ASSERT_TRUE(counted.ok()) << counted.error();
  EXPECT_EQ((*counted)["total_entries"], 1003);
  ASSERT_EQ((*counted)["namespaces"].size(), 1003U);
  // In byte order, ns1002 comes last.
  EXPECT_EQ((*counted)["namespaces"][1002], "ns1002");

  // Namespaces of 4 KiB until their names pass the bound.
  exec_elsewhere(db_file(), "DELETE FROM cache_entries");
  const std::size_t name = CacheDb::kMaxNameBytes;
  // Trace: each name counts 4096 + 4 = 4100 bytes, and 33554432 / 4100 = 8184. 8184 + 1 = 8185
  // namespaces count 33558500, past the bound; 8184 count 33554400, within it.
  const std::size_t count = CacheDb::kMaxAnswerBytes / (name + CacheDb::kStatsNameBytes) + 1;
  // printf('%04096d', x) pads x with zeros to 4096 digits, so every name is exactly kMaxNameBytes
  // long.
  exec_elsewhere(db_file(),
                 fmt::format("WITH RECURSIVE i(x) AS (SELECT 0 UNION ALL SELECT x + 1 FROM i"
                             " WHERE x + 1 < {}) INSERT INTO cache_entries (namespace, key, value,"
                             " created_at) SELECT printf('%0{}d', x), 'k', 'v', 1 FROM i",
                             count, name));
  auto refused = cache_.cache_stats();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(),
            fmt::format("cache_stats: the cache's namespaces hold more than {} bytes of names, more"
                        " than one answer carries; cache_clear the namespaces no longer used",
                        CacheDb::kMaxAnswerBytes));
  // One namespace fewer fits.
  exec_elsewhere(db_file(),
                 fmt::format("DELETE FROM cache_entries WHERE namespace = printf('%0{}d',"
                             " 0)",
                             name));
  auto fits = cache_.cache_stats();
  ASSERT_TRUE(fits.ok()) << fits.error();
  EXPECT_EQ((*fits)["namespaces"].size(), count - 1);
}

// A delete writes no more than the pages it changes: the freed pages of its
// values are not overwritten, which for large values doubled what reached
// the disk.
TEST_F(CacheTest, DeletesDoNotRewriteTheFreedPages) {
  init();
  const std::string value(CacheDb::kMaxValueBytes, 'v');
  for (int i = 0; i < 8; ++i) put("n", fmt::format("k{}", i), value);
  // TRUNCATE empties the write-ahead log, so its size afterwards measures only what the delete
  // wrote.
  exec_elsewhere(db_file(), "PRAGMA wal_checkpoint(TRUNCATE)");
  const std::filesystem::path wal = db_file().string() + "-wal";
  ASSERT_EQ(std::filesystem::file_size(wal), 0U);
  EXPECT_EQ(*cache_.cache_clear("n"), Json(8));
  // Eight 1 MiB values are deleted, yet the log must stay under 1 MiB.
  EXPECT_LT(std::filesystem::file_size(wal), CacheDb::kMaxValueBytes)
      << "the delete of 8 MiB wrote that much to the log";
}

TEST_F(CacheTest, FailureUnwindingInsideTheLockPoisonsIt) {
  init();
  put("n", "k", "v");
  clock_throws_ = true;
  // The command wrapper turns the clock's exception into an error reply.
  auto thrown = cache_.cache_put("n", "k", "w", std::nullopt);
  ASSERT_FALSE(thrown.ok());
  EXPECT_EQ(thrown.error(), "command cache_put failed: clock failed");
  clock_throws_ = false;
  // All five calls run, in this order, before the loop checks them. Each is refused even though
  // the clock works again.
  for (auto reply : {cache_.cache_get("n", "k"), cache_.cache_list("n"), cache_.cache_clear("n"),
                     cache_.cache_stats(), cache_.cache_put("n", "k", "x", std::nullopt)}) {
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), "poisoned lock: another task failed inside");
  }
  // init still answers from the slot, which the poisoning does not touch.
  EXPECT_EQ(*cache_.init_cache(), Json("already initialized"));
}

TEST(CacheConcurrentInit, TheLaterSetterClosesItsConnectionAndFails) {
  testing::TempHome home;
  std::mutex mutex;
  std::condition_variable cv;
  int calls = 0;
  bool release = false;
  // The first caller is held after it found the slot empty, until the second
  // has stored its connection.
  CacheDb db(&CacheDb::system_now, [&]() -> std::optional<std::string> {
    std::unique_lock<std::mutex> lock(mutex);
    if (++calls == 1) {
      cv.notify_all();
      cv.wait(lock, [&] { return release; });
    }
    return home.path().string();
  });
  // The first init runs on another thread and blocks inside the home callback.
  auto first = std::async(std::launch::async, [&] { return db.init(); });
  {
    std::unique_lock<std::mutex> lock(mutex);
    // Waits, for at most 10 seconds, until the first caller is held.
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return calls == 1; });
  }
  // The second init's home call is not held, so it opens a connection and stores it in the slot.
  auto second = db.init();
  ASSERT_TRUE(second.ok()) << second.error();
  {
    std::lock_guard<std::mutex> lock(mutex);
    release = true;
  }
  cv.notify_all();
  // Released, the first caller finds the slot taken and fails without replacing the stored
  // connection.
  auto lost = first.get();
  ASSERT_FALSE(lost.ok());
  EXPECT_EQ(lost.error(), "failed to store connection");
  EXPECT_EQ(*db.init(), Json("already initialized"));
  // The connection that won the slot serves data commands.
  EXPECT_TRUE(db.put("n", "k", "v", std::nullopt).ok());
}

// The dispatcher lets go of each call at once, whatever the database is
// doing; the calls are answered in the order made, all from the one worker
// thread, never the caller's.
TEST(CacheCalls, AnsweredInCallOrderFromOneOtherThreadWithoutHoldingTheCaller) {
  testing::TempHome home;
  CacheDb db(&CacheDb::system_now,
             [&]() -> std::optional<std::string> { return home.path().string(); });
  const ipc::CommandTable table = cache_commands(db);
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<std::pair<std::string, Json>> answers;
  std::set<std::thread::id> threads;
  // The worker is held until every call has been made.
  bool held = true;
  // The first job holds the worker until every call has been made, so every call below queues
  // behind it.
  db.submit([&] {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return !held; });
  });
  // Finds the entry by name and runs it with a reply that records the name, the value and the
  // replying thread.
  auto call = [&](const std::string& name, Json args) {
    for (const ipc::CommandEntry& entry : table) {
      if (entry.name != name) continue;
      ipc::CommandCall c;
      c.name = name;
      c.args = std::move(args);
      c.reply = ipc::Reply([&, name](bool ok, Json value) {
        std::lock_guard<std::mutex> lock(mutex);
        // A failure is recorded as "failed", which no expected reply matches.
        answers.emplace_back(name, ok ? std::move(value) : Json("failed"));
        threads.insert(std::this_thread::get_id());
        cv.notify_all();
      });
      ipc::run_entry(entry, c);
    }
  };
  call("init_cache", Json::object());
  for (const char* value : {"a", "b", "c"})
    call("cache_put", {{"namespace", "n"}, {"key", "k"}, {"value", value}});
  call("cache_get", {{"namespace", "n"}, {"key", "k"}});
  call("cache_clear", {{"namespace", "n"}});
  call("cache_get", {{"namespace", "n"}, {"key", "k"}});
  // The lock is taken before the check and before held is cleared. The held job and every reply
  // take the same mutex, so no reply can be recorded in between.
  std::unique_lock<std::mutex> lock(mutex);
  EXPECT_TRUE(answers.empty()) << "a call was answered while the database was busy";
  held = false;
  cv.notify_all();
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return answers.size() == 7; }));
  const std::vector<std::pair<std::string, Json>> expected = {
      {"init_cache", Json((home.path() / ".vemo" / "cache.db").string())},
      {"cache_put", nullptr},
      {"cache_put", nullptr},
      {"cache_put", nullptr},
      {"cache_get", "c"},
      {"cache_clear", 1},
      {"cache_get", nullptr}};
  EXPECT_EQ(answers, expected);
  // All seven replies came from a single thread, and it is not the test's own.
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_NE(*threads.begin(), std::this_thread::get_id());
}

// At quit the job running is waited for; the calls queued behind it, and
// any made later, are answered as dropped (none left pending) and never run.
TEST(CacheCalls, AStoppedWorkerWaitsForTheRunningJobAndDropsTheCallsBehind) {
  testing::TempHome home;
  CacheDb db(&CacheDb::system_now,
             [&]() -> std::optional<std::string> { return home.path().string(); });
  const ipc::CommandTable table = cache_commands(db);
  std::mutex mutex;
  std::condition_variable cv;
  bool started = false;
  // The job signals it has started, then sleeps 100 ms outside the lock, so it is still running
  // when stop is called.
  db.submit([&] {
    std::unique_lock<std::mutex> lock(mutex);
    started = true;
    cv.notify_all();
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  std::vector<std::pair<std::string, std::string>> answers;
  auto call = [&](const std::string& name) {
    for (const ipc::CommandEntry& entry : table) {
      if (entry.name != name) continue;
      ipc::CommandCall c;
      c.name = name;
      c.reply = ipc::Reply([&, name](bool ok, Json value) {
        std::lock_guard<std::mutex> lock(mutex);
        // A failed reply carries its message as a string.
        answers.emplace_back(name, ok ? value.dump() : value.get<std::string>());
      });
      ipc::run_entry(entry, c);
    }
  };
  {
    std::unique_lock<std::mutex> lock(mutex);
    // The calls below are made only once the job is running, so they queue behind it.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return started; }));
  }
  call("init_cache");
  call("cache_stats");
  // stop waits for the running job, well within 10 seconds, and destroys the two queued calls
  // unrun.
  EXPECT_TRUE(db.stop(std::chrono::seconds(10)));
  // A call made after stop is destroyed at once, and its reply rejects too.
  call("init_cache");
  std::lock_guard<std::mutex> lock(mutex);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"init_cache", "the command ended without a reply"},
      {"cache_stats", "the command ended without a reply"},
      {"init_cache", "the command ended without a reply"}};
  EXPECT_EQ(answers, expected);
  // No .vemo folder exists, so neither dropped init ran.
  EXPECT_FALSE(std::filesystem::exists(home.path() / ".vemo")) << "a dropped call ran";
}

TEST(CacheProcessInstance, CommandsUseTheUsersHomeFolder) {
  testing::TempHome home;
  // The table of the process's own instance, with the system clock and home folder.
  CacheCalls cache;
  auto path = cache.init_cache();
  ASSERT_TRUE(path.ok()) << path.error();
  EXPECT_EQ(*path, Json((home.path() / ".vemo" / "cache.db").string()));
  ASSERT_TRUE(cache.cache_put("n", "k", "v", std::nullopt).ok());
  EXPECT_EQ(*cache.cache_get("n", "k"), "v");
}

}  // namespace
}  // namespace vemo::app
