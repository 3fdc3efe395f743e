#pragma once
// What a Store holds, for the store's own files (the transaction reaches its connection).

#include <memory>
#include <string>

#include "store/sqlite.h"
#include "store/store.h"

namespace station {

struct Store::Impl {
  Impl(const std::string& databasePath, Store::Mode storeMode, Connection::Open open, int busyTimeoutMs)
      : path(databasePath), mode(storeMode), connection(databasePath, open, busyTimeoutMs) {}

  std::string path;
  Store::Mode mode;
  Connection connection;
  // Prepared once, bound each time. Declared after the connection: destroyed before it.
  std::unique_ptr<Statement> insertReading, findStation, findByPublicId, insertStation, listStations, readings,
      summaries, rulesOfStation;
};

}  // namespace station
