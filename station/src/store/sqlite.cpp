/*
 * Wraps SQLite's connection and prepared statements so that handles are released by destructors
 * and failures are thrown as SqliteError. A Statement borrows the Connection's handle and must be
 * destroyed before it. The order of use is Reset, Bind, Step until false, reading columns only
 * while Step has returned true.
 */
#include "store/sqlite.h"

namespace station {

void ThrowSqlite(sqlite3* db, int code, const char* what) {
  std::string message = std::string(what) + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code));
  // Extended codes carry detail in the higher bits; the low byte is the primary code callers
  // compare with, as 266 (SQLITE_IOERR_READ) gives 10 (SQLITE_IOERR).
  throw SqliteError(code & 0xFF, message);
}

Connection::Connection(const std::string& path, bool readOnly, int busyTimeoutMs) {
  // NOMUTEX turns off SQLite's own locking of the connection: two threads must not use it at the
  // same time.
  int flags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) | SQLITE_OPEN_NOMUTEX;
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The message lives in the handle, so it is copied before the close.
    std::string message = "cannot open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    sqlite3_close(db_);  // a handle comes back even on failure, and must be closed
    db_ = nullptr;
    throw SqliteError(rc & 0xFF, message);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_timeout(db_, busyTimeoutMs);
}

Connection::~Connection() {
  // Statements are owned by their Statement objects and finalized before this runs.
  sqlite3_close(db_);
}

void Connection::Exec(const char* sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw SqliteError(rc & 0xFF, message);
  }
}

Statement::Statement(const Connection& connection, std::string_view sql) : db_(connection.get()) {
  // The length is passed, so the text needs no terminating zero. Only the first statement in it is
  // compiled; use Exec for several.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt_, nullptr);
  if (rc != SQLITE_OK) ThrowSqlite(db_, rc, "prepare");
}

Statement::~Statement() {
  sqlite3_finalize(stmt_);
}

// Parameters count from 1, while result columns count from 0.
Statement& Statement::Bind(int index, std::int64_t value) {
  int rc = sqlite3_bind_int64(stmt_, index, value);
  if (rc != SQLITE_OK) ThrowSqlite(db_, rc, "bind");
  return *this;
}

Statement& Statement::Bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive this call.
  int rc = sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  if (rc != SQLITE_OK) ThrowSqlite(db_, rc, "bind");
  return *this;
}

bool Statement::Step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // Ends the failed run, so the statement holds no locks and can be used again.
  sqlite3_reset(stmt_);
  ThrowSqlite(db_, rc, "step");
}

void Statement::Reset() {
  sqlite3_reset(stmt_);
  // sqlite3_reset keeps the bound values; once cleared, a parameter left unbound reads as NULL
  // instead of the last run's value.
  sqlite3_clear_bindings(stmt_);
}

std::string Statement::Text(int column) const {
  const unsigned char* text = sqlite3_column_text(stmt_, column);
  // Copied because SQLite's pointer ends with the next step or reset. NULL becomes an empty
  // string; IsNull tells them apart.
  return text ? std::string(reinterpret_cast<const char*>(text),
                            static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)))
              : std::string();
}

}  // namespace station
