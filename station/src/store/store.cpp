/*
 * Keeps stations, their readings and summary cells of 10 minutes, an hour and a day in one SQLite
 * file. Opening as writer makes the folder and the schema; after that both modes prepare their
 * statements once and reuse them. Inserting a reading fires a trigger that updates its three
 * summary cells in the same transaction, so raw rows and summaries agree. Writers bracket their
 * work with Begin and Commit or Rollback, and each method resets its shared statement before and
 * after use.
 */
#include "store/store.h"

#include <filesystem>

namespace station {

namespace {

// Stored in the file's user_version, where 0 means that no schema has been made yet.
constexpr int kSchemaVersion = 1;
constexpr int kBusyTimeoutMs = 5000;

// Floor to the cell's start, right for times before 1970 as well (SQLite's % truncates).
#define CELL_START(w) "NEW.time - ((NEW.time % " #w ") + " #w ") % " #w
// Starts a cell with count 1 and the reading as minimum, maximum and sum, or merges it into the
// existing cell. With width 600, time 5000 has remainder 200 and goes to the cell at 4800; time -1
// has remainder -1, made 599 by the added width, and goes to the cell at -600.
#define SUMMARY_UPSERT(w) \
  "INSERT INTO summary VALUES (NEW.station, " #w ", " CELL_START(w) ", 1, NEW.temperature, NEW.temperature,"  \
  " NEW.temperature, NEW.humidity, NEW.humidity, NEW.humidity)"                                               \
  " ON CONFLICT (station, width, start) DO UPDATE SET count = count + 1,"                                     \
  " temperature_min = min(temperature_min, excluded.temperature_min),"                                        \
  " temperature_max = max(temperature_max, excluded.temperature_max),"                                        \
  " temperature_sum = temperature_sum + excluded.temperature_sum,"                                            \
  " humidity_min = min(humidity_min, excluded.humidity_min),"                                                 \
  " humidity_max = max(humidity_max, excluded.humidity_max),"                                                 \
  " humidity_sum = humidity_sum + excluded.humidity_sum;"

// A reading's whole row is its key: the same values in the same second are one row, different
// values in that second are two. An insert that is ignored does not fire the trigger, so a repeat
// is not summed twice. The trigger covers inserts only; code that deletes or updates readings
// would have to correct the summaries itself.
const char kSchema[] =
    "CREATE TABLE station (id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
    " made_by_add INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE reading (station INTEGER NOT NULL, time INTEGER NOT NULL, temperature INTEGER NOT NULL,"
    " humidity INTEGER NOT NULL, PRIMARY KEY (station, time, temperature, humidity)) WITHOUT ROWID;"
    "CREATE TABLE summary (station INTEGER NOT NULL, width INTEGER NOT NULL, start INTEGER NOT NULL,"
    " count INTEGER NOT NULL, temperature_min INTEGER NOT NULL, temperature_max INTEGER NOT NULL,"
    " temperature_sum INTEGER NOT NULL, humidity_min INTEGER NOT NULL, humidity_max INTEGER NOT NULL,"
    " humidity_sum INTEGER NOT NULL, PRIMARY KEY (station, width, start)) WITHOUT ROWID;"
    "CREATE TRIGGER reading_summaries AFTER INSERT ON reading BEGIN " SUMMARY_UPSERT(600) SUMMARY_UPSERT(3600)
        SUMMARY_UPSERT(86400) " END;";

#undef SUMMARY_UPSERT
#undef CELL_START

int UserVersion(Connection& c) {
  Statement s(c, "PRAGMA user_version");
  return s.Step() ? static_cast<int>(s.Int(0)) : 0;
}

}  // namespace

std::string DatabasePath(const std::string& dataFolder) {
  return (std::filesystem::path(dataFolder) / "station.db").string();
}

Store::Store(const std::string& dataFolder, Mode mode) {
  std::string path = DatabasePath(dataFolder);
  if (mode == Mode::kWriter) {
    std::error_code ignored;  // a folder that cannot be made shows as the open's failure below
    std::filesystem::create_directories(dataFolder, ignored);
  }
  // A reader does not create the file, so opening fails until a writer has made it.
  connection_ = std::make_unique<Connection>(path, mode == Mode::kReader, kBusyTimeoutMs);
  if (mode == Mode::kWriter) {
    if (connection_->IsReadOnly()) {
      // SQLite falls back to read-only for a read-only file; writes would fail one by one.
      throw SqliteError(SQLITE_READONLY, "the database " + path + " is read-only");
    }
    // FULL: a commit has reached the disk when COMMIT returns, the promise behind each 200.
    connection_->Exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;");
    CreateSchema();
  }
  // Prepared only now, since preparing fails while the tables do not exist. A reader can prepare
  // the inserts too; only running them would fail.
  insertReading_ = std::make_unique<Statement>(*connection_, "INSERT OR IGNORE INTO reading VALUES (?, ?, ?, ?)");
  findStation_ =
      std::make_unique<Statement>(*connection_, "SELECT id, key, name, made_by_add FROM station WHERE key = ?");
  insertStation_ = std::make_unique<Statement>(
      *connection_, "INSERT OR IGNORE INTO station (key, name, made_by_add) VALUES (?, ?, ?)");
  latest_ = std::make_unique<Statement>(
      *connection_, "SELECT time, temperature, humidity FROM reading WHERE station = ? ORDER BY time DESC LIMIT 1");
  first_ = std::make_unique<Statement>(*connection_, "SELECT min(time) FROM reading WHERE station = ?");
  // Adds up the day cells instead of counting raw rows. One width must be chosen, as each reading
  // is counted once in each of the three. Unlike sum(), total() gives 0 and not NULL when there
  // are no cells.
  count_ =
      std::make_unique<Statement>(*connection_, "SELECT total(count) FROM summary WHERE station = ? AND width = 86400");
  readings_ = std::make_unique<Statement>(
      *connection_,
      "SELECT time, temperature, humidity FROM reading WHERE station = ? AND time >= ? AND time <= ? ORDER BY time");
  summaries_ = std::make_unique<Statement>(
      *connection_,
      "SELECT start, count, temperature_min, temperature_max, temperature_sum, humidity_min, humidity_max,"
      " humidity_sum FROM summary WHERE station = ? AND width = ? AND start >= ? AND start < ? ORDER BY start");
}

Store::~Store() = default;

void Store::CreateSchema() {
  int version = UserVersion(*connection_);
  if (version == kSchemaVersion) return;
  // Any other version is refused before anything is written; there is no migration step here.
  if (version != 0) {
    throw SqliteError(SQLITE_ERROR, "the database has schema version " + std::to_string(version) +
                                        ", newer than this program's " + std::to_string(kSchemaVersion));
  }
  // Takes the write lock, so of two processes starting together the second waits here, then finds
  // version 1 in the check below and creates nothing.
  Begin();
  try {
    if (UserVersion(*connection_) == 0) {  // another process may have made it meanwhile
      connection_->Exec(kSchema);
      // The version is part of the transaction, so a failure leaves neither tables nor version
      // behind.
      connection_->Exec(("PRAGMA user_version = " + std::to_string(kSchemaVersion)).c_str());
    }
    Commit();
  } catch (...) {
    Rollback();
    throw;
  }
}

void Store::Begin() {
  // IMMEDIATE takes the write lock at once. A busy database is therefore waited for here, up to
  // the busy timeout, rather than met halfway through when a read turns into a write.
  connection_->Exec("BEGIN IMMEDIATE");
}
void Store::Commit() {
  connection_->Exec("COMMIT");
}
// Must not throw: it runs inside catch blocks that rethrow the first error, hence the plain
// sqlite3_exec with its result dropped.
void Store::Rollback() noexcept {
  // After some errors SQLite has already rolled back; the second rollback then fails harmlessly.
  sqlite3_exec(connection_->get(), "ROLLBACK", nullptr, nullptr, nullptr);
}

std::int64_t Store::StationIdFor(const std::string& key) {
  // The first pass finds a known key or makes the station; the second reads the id of the row just
  // made, or of one another process made in between, which the insert ignores.
  for (int attempt = 0; attempt < 2; ++attempt) {
    findStation_->Reset();
    findStation_->Bind(1, key);
    if (findStation_->Step()) {
      std::int64_t id = findStation_->Int(0);
      findStation_->Reset();
      return id;
    }
    findStation_->Reset();
    // A station made by a report is named after its key and not marked as added, so a tokens-only
    // report for it is still refused.
    CreateStation(key, key, false);
  }
  throw SqliteError(SQLITE_ERROR, "the station " + key + " could not be made");
}

bool Store::CreateStation(const std::string& key, const std::string& name, bool madeByAdd) {
  insertStation_->Reset();
  insertStation_->Bind(1, key).Bind(2, name).Bind(3, madeByAdd ? 1 : 0);
  insertStation_->Step();
  insertStation_->Reset();
  // An existing key makes the insert a no-op with 0 changes: the result is false and the old name
  // and mark stay.
  return connection_->Changes() == 1;
}

bool Store::InsertReading(std::int64_t stationId, std::int64_t time, std::int64_t temperatureMicros,
                          std::int64_t humidityMicros) {
  insertReading_->Reset();
  insertReading_->Bind(1, stationId).Bind(2, time).Bind(3, temperatureMicros).Bind(4, humidityMicros);
  insertReading_->Step();
  insertReading_->Reset();
  // The trigger's summary writes are not part of this number, so a new reading gives exactly 1 and
  // a repeat gives 0.
  return connection_->Changes() == 1;
}

bool Store::Rename(const std::string& key, const std::string& name) {
  Statement s(*connection_, "UPDATE station SET name = ? WHERE key = ?");
  s.Bind(1, name).Bind(2, key);
  s.Step();
  // SQLite counts matched rows even if the value stays the same, so false means that the key does
  // not exist.
  return connection_->Changes() == 1;
}

// Expects info.id to be set. Without readings, latest and first are left as they were and count
// becomes 0.
void Store::FillInfo(StationInfo& info) {
  latest_->Reset();
  latest_->Bind(1, info.id);
  if (latest_->Step()) info.latest = StoredReading{latest_->Int(0), latest_->Int(1), latest_->Int(2)};
  // Reset even though the row has been read: outside a transaction, an unfinished SELECT would
  // keep its read snapshot open.
  latest_->Reset();
  first_->Reset();
  first_->Bind(1, info.id);
  // min() returns a row even when there are no readings, with NULL in it, so Step alone does not
  // tell.
  if (first_->Step() && !first_->IsNull(0)) info.first = first_->Int(0);
  first_->Reset();
  count_->Reset();
  count_->Bind(1, info.id);
  if (count_->Step()) info.count = count_->Int(0);
  count_->Reset();
}

std::vector<StationInfo> Store::ListStations() {
  // One read transaction, so that all stations come from one moment.
  connection_->Exec("BEGIN");
  std::vector<StationInfo> stations;
  try {
    // Declared inside the try, so it is finalized before either the COMMIT or the Rollback runs.
    Statement s(*connection_, "SELECT id, key, name, made_by_add FROM station ORDER BY name, key");
    while (s.Step()) {
      StationInfo info;
      info.id = s.Int(0), info.key = s.Text(1), info.name = s.Text(2), info.madeByAdd = s.Int(3) != 0;
      stations.push_back(std::move(info));
    }
    for (auto& info : stations) FillInfo(info);
  } catch (...) {
    Rollback();
    throw;
  }
  connection_->Exec("COMMIT");
  return stations;
}

// Opens no transaction of its own, so it can be called between Begin and Commit, as the ingest
// does for tokens-only reports.
std::optional<StationInfo> Store::FindStation(const std::string& key) {
  findStation_->Reset();
  findStation_->Bind(1, key);
  if (!findStation_->Step()) {
    findStation_->Reset();
    return std::nullopt;
  }
  StationInfo info;
  info.id = findStation_->Int(0), info.key = findStation_->Text(1), info.name = findStation_->Text(2);
  info.madeByAdd = findStation_->Int(3) != 0;
  findStation_->Reset();
  FillInfo(info);
  return info;
}

// Both ends are included, and from > to gives no rows. Station and time lead the primary key, so
// the rows of a range lie together and already in time order.
std::vector<StoredReading> Store::Readings(std::int64_t stationId, std::int64_t from, std::int64_t to) {
  std::vector<StoredReading> rows;
  readings_->Reset();
  readings_->Bind(1, stationId).Bind(2, from).Bind(3, to);
  while (readings_->Step()) rows.push_back(StoredReading{readings_->Int(0), readings_->Int(1), readings_->Int(2)});
  readings_->Reset();
  return rows;
}

// Takes cells whose start lies in [start, end), unlike Readings, which includes its end. Only
// widths 600, 3600 and 86400 are stored; any other gives an empty list.
std::vector<Cell> Store::Summaries(std::int64_t stationId, std::int64_t width, std::int64_t start, std::int64_t end) {
  std::vector<Cell> cells;
  summaries_->Reset();
  summaries_->Bind(1, stationId).Bind(2, width).Bind(3, start).Bind(4, end);
  while (summaries_->Step()) {
    Statement& s = *summaries_;
    // Filled by position, so the column order of the SELECT and the field order of Cell must
    // change together.
    cells.push_back(Cell{s.Int(0), s.Int(1), s.Int(2), s.Int(3), s.Int(4), s.Int(5), s.Int(6), s.Int(7)});
  }
  summaries_->Reset();
  return cells;
}

}  // namespace station
