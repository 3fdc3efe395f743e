#pragma once
// Thin owners of SQLite's two handle kinds, for the store's own files only: nothing outside
// store/ sees SQLite. Every result is checked; a failure becomes a StoreError whose kind comes
// from SQLite's code, so that callers can tell a full disk from a busy database or a bug.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/store_error.h"

namespace station {

// The kind of error that SQLite's result code means.
StoreError::Kind KindOfSqliteCode(int code);

[[noreturn]] void ThrowSqlite(sqlite3* db, int code, const std::string& what);

class Connection {
 public:
  enum class Open {
    kCreate,     // read-write, made when missing
    kReadWrite,  // read-write, must exist
    kReadOnly,   // must exist
  };
  // Opens with a busy timeout, so that a moment's lock by another process waits instead of failing.
  // While it waits, the lock is tried every millisecond (SQLite's own handler backs off to 100 ms
  // sleeps), so that a writer catches the short gap another process leaves between its batches.
  Connection(const std::string& path, Open open, int busyTimeoutMs);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Exec(const std::string& sql);
  // Runs `sql` and ignores its failure: for the rollback after an error, which SQLite may have
  // done already.
  void ExecQuietly(const char* sql) noexcept;
  sqlite3* get() const { return db_; }
  bool IsReadOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }
  bool InTransaction() const { return sqlite3_get_autocommit(db_) == 0; }
  std::int64_t Changes() const { return sqlite3_changes64(db_); }

 private:
  static int WaitWhileBusy(void* connection, int attempt);

  sqlite3* db_ = nullptr;
  std::chrono::milliseconds busyTimeout_;
  std::chrono::steady_clock::time_point busySince_;
};

class Statement {
 public:
  Statement(const Connection& connection, std::string_view sql);
  ~Statement();
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& Bind(int index, std::int64_t value);
  Statement& Bind(int index, std::string_view value);
  // True while a row is there; false when done. Throws on an error.
  bool Step();
  // Clears the bindings' results so the statement can run again.
  void Reset();

  std::int64_t Int(int column) const { return sqlite3_column_int64(stmt_, column); }
  bool IsNull(int column) const { return sqlite3_column_type(stmt_, column) == SQLITE_NULL; }
  std::string Text(int column) const;

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

// Resets a prepared statement when the scope ends, also when a step threw, so that a statement
// kept for reuse never holds a read snapshot open.
class StatementUse {
 public:
  explicit StatementUse(Statement& statement) : statement_(statement) { statement_.Reset(); }
  ~StatementUse() { statement_.Reset(); }
  StatementUse(const StatementUse&) = delete;
  StatementUse& operator=(const StatementUse&) = delete;
  Statement* operator->() { return &statement_; }
  Statement& operator*() { return statement_; }

 private:
  Statement& statement_;
};

}  // namespace station
