#include "store/sqlite.h"

#include <thread>

namespace station {

StoreError::Kind KindOfSqliteCode(int code) {
  switch (code & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return StoreError::Kind::kBusy;
    case SQLITE_FULL:
      return StoreError::Kind::kFull;
    case SQLITE_READONLY:
      return StoreError::Kind::kReadOnly;
    default:
      return StoreError::Kind::kOther;
  }
}

void ThrowSqlite(sqlite3* db, int code, const std::string& what) {
  throw StoreError(KindOfSqliteCode(code), what + ": " + (db ? sqlite3_errmsg(db) : sqlite3_errstr(code)));
}

Connection::Connection(const std::string& path, Open open, int busyTimeoutMs) : busyTimeout_(busyTimeoutMs) {
  int flags = SQLITE_OPEN_NOMUTEX;
  switch (open) {
    case Open::kCreate:
      flags |= SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
      break;
    case Open::kReadWrite:
      flags |= SQLITE_OPEN_READWRITE;
      break;
    case Open::kReadOnly:
      flags |= SQLITE_OPEN_READONLY;
      break;
  }
  int rc = sqlite3_open_v2(path.c_str(), &db_, flags, nullptr);
  if (rc != SQLITE_OK) {
    std::string message = "cannot open " + path + ": " + (db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc));
    sqlite3_close(db_);  // a handle comes back even on failure, and must be closed
    db_ = nullptr;
    throw StoreError(KindOfSqliteCode(rc), message);
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_busy_handler(db_, &Connection::WaitWhileBusy, this);
}

int Connection::WaitWhileBusy(void* connection, int attempt) {
  auto* self = static_cast<Connection*>(connection);
  auto now = std::chrono::steady_clock::now();
  if (attempt == 0) self->busySince_ = now;                    // SQLite counts the tries of each wait from 0
  if (now - self->busySince_ >= self->busyTimeout_) return 0;  // give up: SQLITE_BUSY
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return 1;
}

Connection::~Connection() {
  // Statements are owned by their Statement objects and finalized before this runs.
  sqlite3_close(db_);
}

void Connection::Exec(const std::string& sql) {
  char* error = nullptr;
  int rc = sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error);
  if (rc != SQLITE_OK) {
    std::string message = error ? error : sqlite3_errstr(rc);
    sqlite3_free(error);
    throw StoreError(KindOfSqliteCode(rc), message);
  }
}

void Connection::ExecQuietly(const char* sql) noexcept {
  sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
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
