// A thin owner of one prepared SQLite statement and of one connection, over
// the C interface. Not thread-safe: the caller guards the connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <sqlite3.h>

#include "framework/base/result.h"

namespace vemo::app::local {

// The connection's current error message (SQLite's own text).
std::string sqlite_message(sqlite3* db);

class SqliteStatement {
 public:
  SqliteStatement() = default;
  SqliteStatement(SqliteStatement&& other) noexcept;
  SqliteStatement& operator=(SqliteStatement&& other) noexcept;
  SqliteStatement(const SqliteStatement&) = delete;
  SqliteStatement& operator=(const SqliteStatement&) = delete;
  ~SqliteStatement();

  // Error text: SQLite's message.
  static Result<SqliteStatement> prepare(sqlite3* db, std::string_view sql);

  // Binds by 1-based index; the error text is SQLite's message.
  Status bind_text(int index, std::string_view text);
  Status bind_int64(int index, std::int64_t value);
  Status bind_null(int index);

  // SQLITE_ROW, SQLITE_DONE or an error code (message through sqlite_message).
  int step();
  // Steps until done; the error text is SQLite's message.
  Status run_to_done();
  // Back to its start with no values bound, ready for the next use.
  void reset();

  sqlite3_stmt* get() const { return stmt_; }
  sqlite3* db() const { return db_; }

 private:
  SqliteStatement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// Owns one open connection; closes it on destruction.
class SqliteConnection {
 public:
  explicit SqliteConnection(sqlite3* db) : db_(db) {}
  SqliteConnection(const SqliteConnection&) = delete;
  SqliteConnection& operator=(const SqliteConnection&) = delete;
  ~SqliteConnection() {
    if (db_ != nullptr) sqlite3_close_v2(db_);
  }
  sqlite3* get() const { return db_; }

 private:
  sqlite3* db_;
};

}  // namespace vemo::app::local
