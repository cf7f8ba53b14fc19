/*
 * Owns one prepared SQLite statement and the connection it came from, and turns SQLite return
 * codes into Status or Result errors that carry the connection's message. prepare compiles the
 * SQL. The bind calls set parameters. step or run_to_done execute the statement, and reset readies
 * it for the next use. The object is move-only and finalizes its statement on destruction or when
 * a move assignment overwrites it. The connection is never closed here.
 */
#include "src/commands/sqlite_statement.h"

#include <utility>

namespace vemo::app::local {

std::string sqlite_message(sqlite3* db) {
  if (db == nullptr) return "out of memory";
  const char* message = sqlite3_errmsg(db);
  return message != nullptr ? std::string(message) : std::string("unknown error");
}

SqliteStatement::SqliteStatement(SqliteStatement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& other) noexcept {
  if (this != &other) {
    // The statement held so far is finalized before the other's is taken, or it would leak. The
    // other side is then emptied so its destructor does nothing.
    if (stmt_ != nullptr) sqlite3_finalize(stmt_);
    db_ = std::exchange(other.db_, nullptr);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

SqliteStatement::~SqliteStatement() {
  if (stmt_ != nullptr) sqlite3_finalize(stmt_);
}

Result<SqliteStatement> SqliteStatement::prepare(sqlite3* db, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    if (stmt != nullptr) sqlite3_finalize(stmt);
    return make_error(sqlite_message(db));
  }
  // SQL made only of whitespace or comments prepares with SQLITE_OK but yields no statement. That
  // case is an error, so a returned object always holds a statement.
  if (stmt == nullptr) return make_error("empty statement");
  return SqliteStatement(db, stmt);
}

Status SqliteStatement::bind_text(int index, std::string_view text) {
  // SQLITE_TRANSIENT: SQLite copies the bytes, so the view may end after the call.
  if (sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) !=
      SQLITE_OK) {
    return make_error(sqlite_message(db_));
  }
  return ok_status();
}

Status SqliteStatement::bind_int64(int index, std::int64_t value) {
  if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return make_error(sqlite_message(db_));
  return ok_status();
}

Status SqliteStatement::bind_null(int index) {
  if (sqlite3_bind_null(stmt_, index) != SQLITE_OK) return make_error(sqlite_message(db_));
  return ok_status();
}

int SqliteStatement::step() { return sqlite3_step(stmt_); }

void SqliteStatement::reset() {
  if (stmt_ == nullptr) return;
  // sqlite3_reset keeps bound values, hence the clear_bindings call after it. The return codes of
  // both calls are ignored.
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
}

Status SqliteStatement::run_to_done() {
  // Rows produced along the way are discarded. Any code other than SQLITE_ROW or SQLITE_DONE ends
  // the loop with the connection's message.
  for (;;) {
    const int rc = step();
    if (rc == SQLITE_DONE) return ok_status();
    if (rc != SQLITE_ROW) return make_error(sqlite_message(db_));
  }
}

}  // namespace vemo::app::local
