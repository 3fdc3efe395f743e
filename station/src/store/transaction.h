#pragma once
// A transaction as an object: begun in its constructor, rolled back in its destructor unless
// Commit() ran, so that an exception anywhere between leaves nothing half written.

#include "store/store.h"

namespace station {

class Connection;

class Transaction {
 public:
  enum class Kind {
    kWrite,  // BEGIN IMMEDIATE: takes the write lock now, so that a busy database fails here, not midway
    kRead,   // BEGIN: one snapshot for several reads
  };
  explicit Transaction(Store& store, Kind kind = Kind::kWrite);
  // For the store's own files, which hold a connection.
  Transaction(Connection& connection, Kind kind);
  ~Transaction();
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Throws when the commit fails; the destructor then rolls back what is left.
  void Commit();

 private:
  Connection& connection_;
  bool done_ = false;
};

}  // namespace station
