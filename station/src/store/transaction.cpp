#include "store/transaction.h"

#include "store/sqlite.h"
#include "store/store_impl.h"

namespace station {

Transaction::Transaction(Store& store, Kind kind) : Transaction(store.impl_->connection, kind) {}

Transaction::Transaction(Connection& connection, Kind kind) : connection_(connection) {
  connection_.Exec(kind == Kind::kWrite ? "BEGIN IMMEDIATE" : "BEGIN");
}

Transaction::~Transaction() {
  // After some errors SQLite has already rolled back; the second rollback then fails harmlessly.
  if (!done_) connection_.ExecQuietly("ROLLBACK");
}

void Transaction::Commit() {
  connection_.Exec("COMMIT");
  done_ = true;
}

}  // namespace station
