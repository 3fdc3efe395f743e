#pragma once
// The station's data folder: one SQLite database in WAL mode, its file `station.db`.
//
//   station  one row per station: its key (the report path), its name, and whether `add` made it
//   reading  one row per reading: station, arrival time (unix seconds, UTC), temperature and
//            humidity in millionths. The whole row is the key (a WITHOUT ROWID table), so the
//            table is its own index, and the same reading imported twice is one row.
//   summary  per station, for each width of 10 minutes, an hour and a day, the count, min, max
//            and sum of both values of each cell; kept up to date by a trigger in the same
//            transaction as the reading, so it can never disagree with the raw rows.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/buckets.h"
#include "store/sqlite.h"

namespace station {

struct StoredReading {
  std::int64_t time = 0;
  std::int64_t temperatureMicros = 0;
  std::int64_t humidityMicros = 0;
};

struct StationInfo {
  std::int64_t id = 0;
  std::string key;
  std::string name;
  bool madeByAdd = false;
  std::int64_t count = 0;
  std::optional<std::int64_t> first;  // time of the first reading
  std::optional<StoredReading> latest;
};

std::string DatabasePath(const std::string& dataFolder);

class Store {
 public:
  // Opens the database of the folder. A writer creates the folder's database and schema when
  // missing; a reader opens it read-only and requires it to exist.
  enum class Mode { kWriter, kReader };
  Store(const std::string& dataFolder, Mode mode);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  Connection& connection() { return *connection_; }

  // BEGIN IMMEDIATE: takes the write lock now, so that a busy database fails here, not midway.
  void Begin();
  void Commit();
  void Rollback() noexcept;

  // The station's id, made (named after its key) when it is new.
  std::int64_t StationIdFor(const std::string& key);
  // True when the reading was added, false when it was already there.
  bool InsertReading(std::int64_t stationId, std::int64_t time, std::int64_t temperatureMicros,
                     std::int64_t humidityMicros);
  // A new station made by `add`. False when the key exists already.
  bool CreateStation(const std::string& key, const std::string& name, bool madeByAdd);
  bool Rename(const std::string& key, const std::string& name);

  std::vector<StationInfo> ListStations();
  std::optional<StationInfo> FindStation(const std::string& key);
  std::vector<StoredReading> Readings(std::int64_t stationId, std::int64_t from, std::int64_t to);
  // Summary cells of `width` whose start lies in [start, end).
  std::vector<Cell> Summaries(std::int64_t stationId, std::int64_t width, std::int64_t start, std::int64_t end);

 private:
  void CreateSchema();
  void FillInfo(StationInfo& info);

  std::unique_ptr<Connection> connection_;
  // Prepared once, bound each time. Declared after the connection: destroyed before it.
  std::unique_ptr<Statement> insertReading_, findStation_, insertStation_, latest_, first_, count_, readings_,
      summaries_;
};

}  // namespace station
