#pragma once
// The database's schema as ordered steps, each keyed by the `user_version` it leads to: a
// database of any older version is brought up to kSchemaVersion step by step, each step in its
// own transaction, and one newer than this program is refused.

#include <string>

#include "store/sqlite.h"

namespace station {

int SchemaVersionOf(Connection& connection);

// Runs the steps the database lacks. Throws StoreError kNewerSchema for a database newer than
// kSchemaVersion (naming `path`), or what a step throws (its transaction then rolled back).
void MigrateSchema(Connection& connection, const std::string& path);

// The refusal of a database newer than this program.
StoreError NewerSchemaError(const std::string& path, int version);

}  // namespace station
