#include "store/store.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "store/alert_rows.h"
#include "store/schema.h"
#include "store/sqlite.h"
#include "store/store_impl.h"
#include "store/transaction.h"
#include "system/paths.h"

namespace station {

namespace {

constexpr int kBusyTimeoutMs = 5000;
constexpr int kCreateStationAttempts = 8;
constexpr auto kBackupBusyPause = std::chrono::milliseconds(5);
constexpr auto kBackupBusyDeadline = std::chrono::seconds(60);

// The station's columns in the order Info() reads them.
const char kStationColumns[] =
    "id, key, public_id, name, made_by_add, reading_count, first_time, last_time, last_temperature, last_humidity";

StationInfo Info(Statement& s) {
  StationInfo info;
  info.id = s.Int(0), info.key = s.Text(1), info.publicId = s.Text(2), info.name = s.Text(3);
  info.madeByAdd = s.Int(4) != 0;
  info.count = s.Int(5);
  if (!s.IsNull(6)) info.first = s.Int(6);
  if (!s.IsNull(7)) info.latest = StoredReading{s.Int(7), Measurement{s.Int(8), s.Int(9)}};
  return info;
}

std::optional<StationInfo> FindOne(Statement& statement, const std::string& value) {
  StatementUse use(statement);
  use->Bind(1, value);
  if (!use->Step()) return std::nullopt;
  return Info(*use);
}

Connection::Open OpenFor(Store::Mode mode) {
  switch (mode) {
    case Store::Mode::kCreate:
      return Connection::Open::kCreate;
    case Store::Mode::kExisting:
      return Connection::Open::kReadWrite;
    case Store::Mode::kReader:
      return Connection::Open::kReadOnly;
  }
  return Connection::Open::kReadOnly;
}

}  // namespace

std::string DatabasePath(const std::string& dataFolder) {
  return InFolder(dataFolder, "station.db");
}

std::unique_ptr<Store::Impl> Store::Open(const std::string& dataFolder, Mode mode) {
  std::string path = DatabasePath(dataFolder);
  if (mode == Mode::kCreate) {
    std::error_code ignored;  // a folder that cannot be made shows as the open's failure below
    std::filesystem::create_directories(FilePath(dataFolder), ignored);
  } else if (!std::filesystem::exists(FilePath(path))) {
    // Opening without SQLite's create flag would fail too, but with a message about opening.
    throw StoreError(StoreError::Kind::kNoDatabase, "no database in " + dataFolder);
  }
  return std::make_unique<Store::Impl>(path, mode, OpenFor(mode), kBusyTimeoutMs);
}

Store::Store(const std::string& dataFolder, Mode mode) : impl_(Open(dataFolder, mode)) {
  Connection& c = impl_->connection;
  if (mode == Mode::kReader) {
    int version = SchemaVersionOf(c);
    if (version > kSchemaVersion) throw NewerSchemaError(impl_->path, version);
    if (version < kSchemaVersion) {
      throw StoreError(StoreError::Kind::kOther, "the database " + impl_->path + " has schema version " +
                                                     std::to_string(version) +
                                                     ": it is brought up to date by a command that writes");
    }
  } else {
    if (c.IsReadOnly()) {
      // SQLite falls back to read-only for a read-only file; writes would fail one by one.
      throw StoreError(StoreError::Kind::kReadOnly, "the database " + impl_->path + " is read-only");
    }
    // Refused before anything is written, the journal mode included.
    int version = SchemaVersionOf(c);
    if (version > kSchemaVersion) throw NewerSchemaError(impl_->path, version);
    // FULL: a commit has reached the disk when COMMIT returns, the promise behind each 200.
    c.Exec("PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL;");
    MigrateSchema(c, impl_->path);
  }
  std::string columns = kStationColumns;
  impl_->insertReading = std::make_unique<Statement>(c, "INSERT OR IGNORE INTO reading VALUES (?, ?, ?, ?)");
  impl_->findStation = std::make_unique<Statement>(c, "SELECT " + columns + " FROM station WHERE key = ?");
  impl_->findByPublicId = std::make_unique<Statement>(c, "SELECT " + columns + " FROM station WHERE public_id = ?");
  impl_->listStations = std::make_unique<Statement>(c, "SELECT " + columns + " FROM station ORDER BY name, key");
  // A public id that another station drew already inserts nothing, like a key that exists:
  // CreateStation tells the two apart and draws again. Materialized, so that the id checked is
  // the id inserted (a flattened subquery could draw twice).
  impl_->insertStation = std::make_unique<Statement>(
      c,
      "WITH drawn (p) AS MATERIALIZED (SELECT lower(hex(randomblob(5))))"
      " INSERT INTO station (key, public_id, name, made_by_add) SELECT ?1, p, ?2, ?3 FROM drawn"
      " WHERE NOT EXISTS (SELECT 1 FROM station WHERE public_id = p) ON CONFLICT (key) DO NOTHING");
  impl_->readings = std::make_unique<Statement>(
      c, "SELECT time, temperature, humidity FROM reading WHERE station = ? AND time >= ? AND time <= ? ORDER BY time");
  impl_->rulesOfStation = std::make_unique<Statement>(c, std::string(kAlertRuleQuery) + " WHERE r.station = ?");
  impl_->summaries = std::make_unique<Statement>(
      c,
      "SELECT start, count, temperature_min, temperature_max, temperature_sum, humidity_min, humidity_max,"
      " humidity_sum FROM summary WHERE station = ? AND width = ? AND start >= ? AND start < ? ORDER BY start");
}

Store::~Store() = default;

std::int64_t Store::StationIdFor(const std::string& key) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    {
      StatementUse find(*impl_->findStation);
      find->Bind(1, key);
      if (find->Step()) return find->Int(0);
    }
    CreateStation(key, key, false);
  }
  throw StoreError(StoreError::Kind::kOther, "the station " + key + " could not be made");
}

bool Store::CreateStation(const std::string& key, const std::string& name, bool madeByAdd) {
  for (int attempt = 0; attempt < kCreateStationAttempts; ++attempt) {
    {
      StatementUse insert(*impl_->insertStation);
      insert->Bind(1, key).Bind(2, name).Bind(3, madeByAdd ? 1 : 0);
      insert->Step();
    }
    if (impl_->connection.Changes() == 1) return true;
    StatementUse find(*impl_->findStation);
    find->Bind(1, key);
    if (find->Step()) return false;  // the key exists; else the public id was taken: draw again
  }
  throw StoreError(StoreError::Kind::kOther, "no free public id for the station " + key);
}

bool Store::InsertReading(std::int64_t stationId, std::int64_t time, const Measurement& value) {
  {
    StatementUse insert(*impl_->insertReading);
    insert->Bind(1, stationId).Bind(2, time).Bind(3, value.temperatureMicros).Bind(4, value.humidityMicros);
    insert->Step();
  }
  return impl_->connection.Changes() == 1;
}

bool Store::Rename(const std::string& key, const std::string& name) {
  Statement s(impl_->connection, "UPDATE station SET name = ? WHERE key = ?");
  s.Bind(1, name).Bind(2, key);
  s.Step();
  return impl_->connection.Changes() == 1;
}

std::vector<StationInfo> Store::ListStations() {
  // One statement: every station from one moment.
  std::vector<StationInfo> stations;
  StatementUse list(*impl_->listStations);
  while (list->Step()) stations.push_back(Info(*list));
  return stations;
}

std::optional<StationInfo> Store::FindStation(const std::string& key) {
  return FindOne(*impl_->findStation, key);
}

std::optional<StationInfo> Store::FindStationByPublicId(const std::string& publicId) {
  return FindOne(*impl_->findByPublicId, publicId);
}

std::vector<StoredReading> Store::Readings(std::int64_t stationId, std::int64_t from, std::int64_t to) {
  std::vector<StoredReading> rows;
  StatementUse s(*impl_->readings);
  s->Bind(1, stationId).Bind(2, from).Bind(3, to);
  while (s->Step()) rows.push_back(StoredReading{s->Int(0), Measurement{s->Int(1), s->Int(2)}});
  return rows;
}

std::vector<StoredReading> Store::ReadingsPage(std::int64_t stationId, std::int64_t from, std::int64_t to,
                                               const std::optional<StoredReading>& after, std::int64_t limit) {
  // Prepared per page: a page is a thousand rows, beside which preparing costs nothing.
  Statement s(impl_->connection,
              after ? "SELECT time, temperature, humidity FROM reading WHERE station = ?1 AND time <= ?3 AND"
                      " (time, temperature, humidity) > (?4, ?5, ?6) ORDER BY time, temperature, humidity LIMIT ?7"
                    : "SELECT time, temperature, humidity FROM reading WHERE station = ?1 AND time >= ?2 AND"
                      " time <= ?3 ORDER BY time, temperature, humidity LIMIT ?7");
  s.Bind(1, stationId).Bind(3, to).Bind(7, limit);
  if (after) {
    s.Bind(4, after->time).Bind(5, after->value.temperatureMicros).Bind(6, after->value.humidityMicros);
  } else {
    s.Bind(2, from);
  }
  std::vector<StoredReading> rows;
  while (s.Step()) rows.push_back(StoredReading{s.Int(0), Measurement{s.Int(1), s.Int(2)}});
  return rows;
}

std::vector<Cell> Store::Summaries(std::int64_t stationId, std::int64_t width, std::int64_t start, std::int64_t end) {
  std::vector<Cell> cells;
  StatementUse s(*impl_->summaries);
  s->Bind(1, stationId).Bind(2, width).Bind(3, start).Bind(4, end);
  while (s->Step()) {
    cells.push_back(Cell{s->Int(0), s->Int(1), s->Int(2), s->Int(3), s->Int(4), s->Int(5), s->Int(6), s->Int(7)});
  }
  return cells;
}

std::optional<std::string> Store::Problem() {
  try {
    if (impl_->mode != Mode::kReader) {
      // Setting the version to itself writes the database's first page at commit: the disk is
      // written as a reading's commit writes it, and nothing changes.
      Transaction transaction(*this);
      impl_->connection.Exec("PRAGMA user_version = " + std::to_string(kSchemaVersion));
      transaction.Commit();
      return std::nullopt;
    }
    int version = SchemaVersionOf(impl_->connection);
    if (version > kSchemaVersion) return NewerSchemaError(impl_->path, version).what();
    // A second connection to ask whether the file could be opened for writing; it reads nothing.
    Connection writer(impl_->path, Connection::Open::kReadWrite, 0);
    if (writer.IsReadOnly()) return "the database " + impl_->path + " is read-only";
    return std::nullopt;
  } catch (const StoreError& e) {
    return std::string("the database cannot take readings: ") + e.what();
  }
}

void Store::Backup(const std::string& destinationFile) {
  std::string partial = destinationFile + ".partial";
  std::filesystem::remove(FilePath(partial));
  int rc = SQLITE_OK;
  std::string reason;
  {
    Connection destination(partial, Connection::Open::kCreate, kBusyTimeoutMs);
    // Owned, so that the handle is finished on every way out.
    std::unique_ptr<sqlite3_backup, int (*)(sqlite3_backup*)> backup(
        sqlite3_backup_init(destination.get(), "main", impl_->connection.get(), "main"), &sqlite3_backup_finish);
    if (!backup) {
      rc = sqlite3_errcode(destination.get());
      reason = sqlite3_errmsg(destination.get());
    }
    // All pages in one step: one read snapshot, which in WAL mode never holds the writer off. Steps
    // of a few pages would start again from the first page whenever another connection commits,
    // which a station taking reports may do before every step. Busy only while another
    // connection holds an exclusive lock (a checkpoint that truncates): wait briefly and go on.
    auto deadline = std::chrono::steady_clock::now() + kBackupBusyDeadline;
    while (backup && (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED)) {
      rc = sqlite3_backup_step(backup.get(), -1);
      if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        if (std::chrono::steady_clock::now() > deadline) break;
        std::this_thread::sleep_for(kBackupBusyPause);
      }
    }
  }
  if (rc != SQLITE_DONE) {
    std::filesystem::remove(FilePath(partial));
    throw StoreError(KindOfSqliteCode(rc), "backup of " + impl_->path + " to " + destinationFile + ": " +
                                               (reason.empty() ? std::string(sqlite3_errstr(rc)) : reason));
  }
  // The copy is closed: whole on disk, with no -wal file beside it to lose in the rename.
  std::filesystem::rename(FilePath(partial), FilePath(destinationFile));
}

}  // namespace station
