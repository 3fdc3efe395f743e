#pragma once
// Thin owners of SQLite's two handle kinds. Every result is checked; a failure becomes a
// SqliteError that keeps SQLite's code, so that callers can tell a full disk from a bug.

#include <sqlite3.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace station {

class SqliteError : public std::runtime_error {
 public:
  SqliteError(int code, const std::string& what) : std::runtime_error(what), code_(code) {}
  int code() const { return code_; }  // the primary result code (SQLITE_FULL, SQLITE_READONLY, ...)

 private:
  int code_;
};

class Connection {
 public:
  // Opens (read-write, creating it, or read-only) with a busy timeout, so that a moment's lock by
  // another process waits instead of failing.
  Connection(const std::string& path, bool readOnly, int busyTimeoutMs);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Exec(const char* sql);
  sqlite3* get() const { return db_; }
  bool IsReadOnly() const { return sqlite3_db_readonly(db_, "main") == 1; }
  std::int64_t Changes() const { return sqlite3_changes64(db_); }

 private:
  sqlite3* db_ = nullptr;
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

[[noreturn]] void ThrowSqlite(sqlite3* db, int code, const char* what);

}  // namespace station
