#include "store/schema.h"

#include <iterator>

#include "core/buckets.h"
#include "store/store.h"
#include "store/transaction.h"

namespace station {

namespace {

// The trigger that files each new reading into its summary cell of every width. The cell's
// start is the floor of the time to the width, right for times before 1970 as well (SQLite's %
// truncates toward zero). A change of kSummaryWidths needs a step of its own that rebuilds the
// summary table and this trigger.
std::string SummaryTriggerSql() {
  std::string sql = "CREATE TRIGGER reading_summaries AFTER INSERT ON reading BEGIN ";
  for (std::int64_t width : kSummaryWidths) {
    std::string w = std::to_string(width);
    sql += "INSERT INTO summary VALUES (NEW.station, " + w + ", NEW.time - ((NEW.time % " + w + ") + " + w + ") % " +
           w +
           ", 1, NEW.temperature, NEW.temperature, NEW.temperature, NEW.humidity, NEW.humidity, NEW.humidity)"
           " ON CONFLICT (station, width, start) DO UPDATE SET count = count + 1,"
           " temperature_min = min(temperature_min, excluded.temperature_min),"
           " temperature_max = max(temperature_max, excluded.temperature_max),"
           " temperature_sum = temperature_sum + excluded.temperature_sum,"
           " humidity_min = min(humidity_min, excluded.humidity_min),"
           " humidity_max = max(humidity_max, excluded.humidity_max),"
           " humidity_sum = humidity_sum + excluded.humidity_sum;";
  }
  return sql + " END;";
}

// Version 1: the readings, their summaries and the stations by key.
void CreateFirstSchema(Connection& c) {
  c.Exec(
      "CREATE TABLE station (id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
      " made_by_add INTEGER NOT NULL DEFAULT 0);"
      "CREATE TABLE reading (station INTEGER NOT NULL, time INTEGER NOT NULL, temperature INTEGER NOT NULL,"
      " humidity INTEGER NOT NULL, PRIMARY KEY (station, time, temperature, humidity)) WITHOUT ROWID;"
      "CREATE TABLE summary (station INTEGER NOT NULL, width INTEGER NOT NULL, start INTEGER NOT NULL,"
      " count INTEGER NOT NULL, temperature_min INTEGER NOT NULL, temperature_max INTEGER NOT NULL,"
      " temperature_sum INTEGER NOT NULL, humidity_min INTEGER NOT NULL, humidity_max INTEGER NOT NULL,"
      " humidity_sum INTEGER NOT NULL, PRIMARY KEY (station, width, start)) WITHOUT ROWID;");
  c.Exec(SummaryTriggerSql());
}

// Version 2: every station gets a public id, ten random lowercase hex digits, which read routes
// show in place of the key (a key made by `add` is the right to report). SQLite cannot add a
// NOT NULL UNIQUE column in place, so the table is rebuilt with its ids kept.
void AddPublicIds(Connection& c) {
  c.Exec(
      "CREATE TABLE station_new (id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE,"
      " public_id TEXT NOT NULL UNIQUE, name TEXT NOT NULL, made_by_add INTEGER NOT NULL DEFAULT 0)");
  // Two stations drawing one id fail the statement alone (not the transaction): draw again.
  for (int attempt = 1;; ++attempt) {
    try {
      c.Exec("INSERT INTO station_new SELECT id, key, lower(hex(randomblob(5))), name, made_by_add FROM station");
      break;
    } catch (const StoreError&) {
      if (attempt == 8) throw;
    }
  }
  c.Exec("DROP TABLE station; ALTER TABLE station_new RENAME TO station;");
}

// Version 3: each station's count, first time and latest reading in its row, so that listing
// stations costs the same for a day's history as for ten years'. An insert that is ignored (the
// same reading again) fires no trigger, so it is not counted twice. The latest reading is the
// greatest (time, temperature, humidity), the row the reading table's order puts last.
void AddStationTotals(Connection& c) {
  c.Exec(
      "ALTER TABLE station ADD COLUMN reading_count INTEGER NOT NULL DEFAULT 0;"
      "ALTER TABLE station ADD COLUMN first_time INTEGER;"
      "ALTER TABLE station ADD COLUMN last_time INTEGER;"
      "ALTER TABLE station ADD COLUMN last_temperature INTEGER;"
      "ALTER TABLE station ADD COLUMN last_humidity INTEGER;"
      "UPDATE station SET reading_count = (SELECT count(*) FROM reading WHERE reading.station = station.id),"
      " first_time = (SELECT min(time) FROM reading WHERE reading.station = station.id);"
      "UPDATE station SET (last_time, last_temperature, last_humidity) = (SELECT time, temperature, humidity"
      " FROM reading WHERE reading.station = station.id ORDER BY time DESC, temperature DESC, humidity DESC"
      " LIMIT 1);"
      "CREATE TRIGGER reading_station AFTER INSERT ON reading BEGIN UPDATE station SET"
      " reading_count = reading_count + 1,"
      " first_time = min(coalesce(first_time, NEW.time), NEW.time),"
      " last_time = CASE WHEN last_time IS NULL OR (NEW.time, NEW.temperature, NEW.humidity) >"
      "  (last_time, last_temperature, last_humidity) THEN NEW.time ELSE last_time END,"
      " last_temperature = CASE WHEN last_time IS NULL OR (NEW.time, NEW.temperature, NEW.humidity) >"
      "  (last_time, last_temperature, last_humidity) THEN NEW.temperature ELSE last_temperature END,"
      " last_humidity = CASE WHEN last_time IS NULL OR (NEW.time, NEW.temperature, NEW.humidity) >"
      "  (last_time, last_temperature, last_humidity) THEN NEW.humidity ELSE last_humidity END"
      " WHERE id = NEW.station; END;");
}

// Version 4: alert rules and where they notify, each rule's state, the history of its changes, and
// the notifications waiting to be delivered. A state, its event and its queued notifications are
// written in the transaction of the reading (or the clock's check) that changed it, so that a
// crash loses none of them and a restart announces none twice. Stations are named by their id.
void AddAlerts(Connection& c) {
  c.Exec(
      "CREATE TABLE alert_rule (id INTEGER PRIMARY KEY, station INTEGER NOT NULL, name TEXT NOT NULL,"
      " kind TEXT NOT NULL, quantity TEXT NOT NULL, limit_value INTEGER NOT NULL, clear_value INTEGER,"
      " for_seconds INTEGER NOT NULL, created INTEGER NOT NULL);"
      "CREATE INDEX alert_rule_station ON alert_rule (station);"
      "CREATE TABLE alert_target (rule INTEGER NOT NULL, position INTEGER NOT NULL, kind TEXT NOT NULL,"
      " address TEXT NOT NULL, plain INTEGER NOT NULL, PRIMARY KEY (rule, position)) WITHOUT ROWID;"
      "CREATE TABLE alert_state (rule INTEGER PRIMARY KEY, status TEXT NOT NULL, since INTEGER NOT NULL,"
      " value INTEGER NOT NULL);"
      "CREATE TABLE alert_event (id INTEGER PRIMARY KEY, rule INTEGER NOT NULL, kind TEXT NOT NULL,"
      " time INTEGER NOT NULL, since INTEGER NOT NULL, value INTEGER);"
      "CREATE INDEX alert_event_rule ON alert_event (rule, time);"
      "CREATE TABLE alert_queue (id INTEGER PRIMARY KEY, event INTEGER NOT NULL, rule INTEGER NOT NULL,"
      " target_kind TEXT NOT NULL, address TEXT NOT NULL, plain INTEGER NOT NULL, queued_at INTEGER NOT NULL,"
      " failures INTEGER NOT NULL DEFAULT 0, next_attempt INTEGER NOT NULL);"
      "CREATE INDEX alert_queue_due ON alert_queue (next_attempt);"
      "CREATE TABLE alert_counter (name TEXT PRIMARY KEY, value INTEGER NOT NULL) WITHOUT ROWID;"
      "INSERT INTO alert_counter VALUES ('sent', 0), ('failed', 0), ('dropped', 0);");
}

// Step i leads from version i to version i + 1. Released steps never change: a database that
// ran one keeps what it made.
using Step = void (*)(Connection&);
constexpr Step kSteps[] = {CreateFirstSchema, AddPublicIds, AddStationTotals, AddAlerts};
static_assert(std::size(kSteps) == kSchemaVersion, "one step for each schema version");

}  // namespace

int SchemaVersionOf(Connection& connection) {
  Statement s(connection, "PRAGMA user_version");
  return s.Step() ? static_cast<int>(s.Int(0)) : 0;
}

StoreError NewerSchemaError(const std::string& path, int version) {
  return StoreError(StoreError::Kind::kNewerSchema, "the database " + path + " has schema version " +
                                                        std::to_string(version) + ", newer than this program's " +
                                                        std::to_string(kSchemaVersion) +
                                                        ": it was written by a newer dewlark-station");
}

void MigrateSchema(Connection& connection, const std::string& path) {
  for (;;) {
    int version = SchemaVersionOf(connection);
    if (version > kSchemaVersion) throw NewerSchemaError(path, version);
    if (version == kSchemaVersion) return;
    Transaction transaction(connection, Transaction::Kind::kWrite);
    // Another process may have taken the step while this one waited for the lock.
    if (SchemaVersionOf(connection) == version) {
      kSteps[version](connection);
      connection.Exec("PRAGMA user_version = " + std::to_string(version + 1));
    }
    transaction.Commit();
  }
}

}  // namespace station
