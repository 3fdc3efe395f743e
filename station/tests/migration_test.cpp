// The schema's steps, on databases as earlier versions of the station wrote them: each is brought
// up to this program's version with its readings, names and summaries intact, every station gets
// a public id of its own, and each station's totals agree with its raw rows; a database newer
// than the program, or a missing one, is refused without a byte written.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <tuple>

#include "station_support.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/transaction.h"

namespace station::test {
namespace {

using Sql = ::station::Connection;

// The schema exactly as the first release wrote it (user_version 1).
const char kVersion1Schema[] =
    "CREATE TABLE station (id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE, name TEXT NOT NULL,"
    " made_by_add INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE reading (station INTEGER NOT NULL, time INTEGER NOT NULL, temperature INTEGER NOT NULL,"
    " humidity INTEGER NOT NULL, PRIMARY KEY (station, time, temperature, humidity)) WITHOUT ROWID;"
    "CREATE TABLE summary (station INTEGER NOT NULL, width INTEGER NOT NULL, start INTEGER NOT NULL,"
    " count INTEGER NOT NULL, temperature_min INTEGER NOT NULL, temperature_max INTEGER NOT NULL,"
    " temperature_sum INTEGER NOT NULL, humidity_min INTEGER NOT NULL, humidity_max INTEGER NOT NULL,"
    " humidity_sum INTEGER NOT NULL, PRIMARY KEY (station, width, start)) WITHOUT ROWID;"
    "CREATE TRIGGER reading_summaries AFTER INSERT ON reading BEGIN "
    "INSERT INTO summary VALUES (NEW.station, 600, NEW.time - ((NEW.time % 600) + 600) % 600, 1, NEW.temperature,"
    " NEW.temperature, NEW.temperature, NEW.humidity, NEW.humidity, NEW.humidity) ON CONFLICT (station, width,"
    " start) DO UPDATE SET count = count + 1, temperature_min = min(temperature_min, excluded.temperature_min),"
    " temperature_max = max(temperature_max, excluded.temperature_max), temperature_sum = temperature_sum +"
    " excluded.temperature_sum, humidity_min = min(humidity_min, excluded.humidity_min), humidity_max ="
    " max(humidity_max, excluded.humidity_max), humidity_sum = humidity_sum + excluded.humidity_sum;"
    "INSERT INTO summary VALUES (NEW.station, 3600, NEW.time - ((NEW.time % 3600) + 3600) % 3600, 1,"
    " NEW.temperature, NEW.temperature, NEW.temperature, NEW.humidity, NEW.humidity, NEW.humidity) ON CONFLICT"
    " (station, width, start) DO UPDATE SET count = count + 1, temperature_min = min(temperature_min,"
    " excluded.temperature_min), temperature_max = max(temperature_max, excluded.temperature_max),"
    " temperature_sum = temperature_sum + excluded.temperature_sum, humidity_min = min(humidity_min,"
    " excluded.humidity_min), humidity_max = max(humidity_max, excluded.humidity_max), humidity_sum ="
    " humidity_sum + excluded.humidity_sum;"
    "INSERT INTO summary VALUES (NEW.station, 86400, NEW.time - ((NEW.time % 86400) + 86400) % 86400, 1,"
    " NEW.temperature, NEW.temperature, NEW.temperature, NEW.humidity, NEW.humidity, NEW.humidity) ON CONFLICT"
    " (station, width, start) DO UPDATE SET count = count + 1, temperature_min = min(temperature_min,"
    " excluded.temperature_min), temperature_max = max(temperature_max, excluded.temperature_max),"
    " temperature_sum = temperature_sum + excluded.temperature_sum, humidity_min = min(humidity_min,"
    " excluded.humidity_min), humidity_max = max(humidity_max, excluded.humidity_max), humidity_sum ="
    " humidity_sum + excluded.humidity_sum; END;";

// Version 2's station table: the first schema with a public id per station.
const char kVersion2Stations[] =
    "DROP TABLE station; CREATE TABLE station (id INTEGER PRIMARY KEY, key TEXT NOT NULL UNIQUE,"
    " public_id TEXT NOT NULL UNIQUE, name TEXT NOT NULL, made_by_add INTEGER NOT NULL DEFAULT 0);";

// Version 3's totals in each station's row, and the trigger that keeps them.
const char kVersion3Totals[] =
    "ALTER TABLE station ADD COLUMN reading_count INTEGER NOT NULL DEFAULT 0;"
    "ALTER TABLE station ADD COLUMN first_time INTEGER;"
    "ALTER TABLE station ADD COLUMN last_time INTEGER;"
    "ALTER TABLE station ADD COLUMN last_temperature INTEGER;"
    "ALTER TABLE station ADD COLUMN last_humidity INTEGER;"
    "CREATE TRIGGER reading_station AFTER INSERT ON reading BEGIN UPDATE station SET"
    " reading_count = reading_count + 1,"
    " first_time = min(coalesce(first_time, NEW.time), NEW.time),"
    " last_time = CASE WHEN last_time IS NULL OR (NEW.time, NEW.temperature, NEW.humidity) >"
    "  (last_time, last_temperature, last_humidity) THEN NEW.time ELSE last_time END,"
    " last_temperature = CASE WHEN last_time IS NULL OR (NEW.time, NEW.temperature, NEW.humidity) >"
    "  (last_time, last_temperature, last_humidity) THEN NEW.temperature ELSE last_temperature END,"
    " last_humidity = CASE WHEN last_time IS NULL OR (NEW.time, NEW.temperature, NEW.humidity) >"
    "  (last_time, last_temperature, last_humidity) THEN NEW.humidity ELSE last_humidity END"
    " WHERE id = NEW.station; END;";

struct OldStation {
  std::int64_t id;
  std::string key, name;
  bool madeByAdd;
  std::string publicId;  // version 2 and later
};

// Three stations: one made by `add` with many readings (on cell boundaries, before 1970, the
// same time twice with other values), one made by a report, one without readings.
const std::vector<OldStation> kOldStations = {
    {1, "/r/AbCdEfGhIjKlMnOp", "Lab", true, "0a1b2c3d4e"},
    {2, "/cellar", "Cellar \xc3\xa9", false, "ffeeddccbb"},
    {3, "/r/QrStUvWxYz012345", "Empty", true, "0123456789"},
};

struct Row {
  std::int64_t station, time, temperature, humidity;
  auto operator<=>(const Row&) const = default;
};

std::vector<Row> OldReadings() {
  std::vector<Row> rows;
  for (std::int64_t i = 0; i < 500; ++i) {
    std::int64_t time = 1767225600 + i * 97;  // crosses 10-minute, hour and day cells
    rows.push_back({1, time, 20000000 + i * 1000, 40000000 + i * 500});
  }
  rows.push_back({1, 1767225600 + 86400 * 3, 21000000, 50000000});  // exactly on a day's start
  rows.push_back({1, 1767225600 + 86400 * 3, 22000000, 50000000});  // the same second, other values
  rows.push_back({2, -3600, -5000000, 90000000});                   // before 1970
  rows.push_back({2, 599, 1, 2});
  rows.push_back({2, 600, 3, 4});
  return rows;
}

// Everything in a table, as text, in key order: to compare before and after a step.
std::vector<std::string> Dump(Sql& db, const std::string& select, int columns) {
  Statement s(db, select);
  std::vector<std::string> rows;
  while (s.Step()) {
    std::string row;
    for (int c = 0; c < columns; ++c) row += s.Text(c) + "|";
    rows.push_back(row);
  }
  return rows;
}

int UserVersion(const std::string& path) {
  Sql db(path, Sql::Open::kReadOnly, 1000);
  Statement s(db, "PRAGMA user_version");
  EXPECT_TRUE(s.Step());
  return static_cast<int>(s.Int(0));
}

std::string FileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// A database as version `version` (1 to 3) of the station left it, in WAL mode as it ran.
void WriteOldDatabase(const std::string& folder, int version) {
  std::filesystem::create_directories(folder);
  Sql db(DatabasePath(folder), Sql::Open::kCreate, 1000);
  db.Exec("PRAGMA journal_mode = WAL");
  db.Exec(kVersion1Schema);
  if (version >= 2) db.Exec(kVersion2Stations);
  if (version >= 3) db.Exec(kVersion3Totals);
  for (const OldStation& s : kOldStations) {
    Statement insert(db, version >= 2 ? "INSERT INTO station (id, key, name, made_by_add, public_id)"
                                        " VALUES (?, ?, ?, ?, ?)"
                                      : "INSERT INTO station (id, key, name, made_by_add) VALUES (?, ?, ?, ?)");
    insert.Bind(1, s.id).Bind(2, s.key).Bind(3, s.name).Bind(4, s.madeByAdd ? 1 : 0);
    if (version >= 2) insert.Bind(5, s.publicId);
    insert.Step();
  }
  Statement insert(db, "INSERT INTO reading VALUES (?, ?, ?, ?)");
  for (const Row& r : OldReadings()) {
    insert.Reset();
    insert.Bind(1, r.station).Bind(2, r.time).Bind(3, r.temperature).Bind(4, r.humidity);
    insert.Step();
  }
  db.Exec("PRAGMA user_version = " + std::to_string(version));
}

// Each station's totals as the raw rows give them.
struct Totals {
  std::int64_t count = 0;
  std::optional<std::int64_t> first;
  std::optional<Row> latest;  // the greatest (time, temperature, humidity)
};
std::map<std::int64_t, Totals> TotalsOf(const std::vector<Row>& rows) {
  std::map<std::int64_t, Totals> totals;
  for (const Row& r : rows) {
    Totals& t = totals[r.station];
    ++t.count;
    t.first = std::min(t.first.value_or(r.time), r.time);
    if (!t.latest || std::tie(r.time, r.temperature, r.humidity) >
                         std::tie(t.latest->time, t.latest->temperature, t.latest->humidity)) {
      t.latest = r;
    }
  }
  return totals;
}

void ExpectTotals(Store& store, const std::vector<Row>& rows) {
  std::map<std::int64_t, Totals> expected = TotalsOf(rows);
  std::vector<StationInfo> stations = store.ListStations();
  ASSERT_FALSE(stations.empty());
  for (const StationInfo& s : stations) {
    SCOPED_TRACE(s.key);
    const Totals& t = expected[s.id];
    EXPECT_EQ(s.count, t.count);
    EXPECT_EQ(s.first, t.first);
    ASSERT_EQ(s.latest.has_value(), t.latest.has_value());
    if (t.latest) {
      EXPECT_EQ(s.latest->time, t.latest->time);
      EXPECT_EQ(s.latest->value, (Measurement{t.latest->temperature, t.latest->humidity}));
    }
    auto found = store.FindStation(s.key);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->count, s.count);
    EXPECT_EQ(found->latest.has_value(), s.latest.has_value());
  }
}

bool IsPublicId(const std::string& id) {
  return id.size() == 10 &&
         std::all_of(id.begin(), id.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

class OldDatabase : public testing::TestWithParam<int> {};

TEST_P(OldDatabase, IsBroughtUpToDateWithEverythingKept) {
  const int version = GetParam();
  TempFolder folder;
  WriteOldDatabase(folder.path(), version);
  std::string path = DatabasePath(folder.path());
  std::vector<std::string> summariesBefore, readingsBefore;
  {
    Sql db(path, Sql::Open::kReadOnly, 1000);
    summariesBefore = Dump(db, "SELECT * FROM summary ORDER BY station, width, start", 10);
    readingsBefore = Dump(db, "SELECT * FROM reading ORDER BY station, time, temperature, humidity", 4);
  }
  ASSERT_GT(summariesBefore.size(), 10u);

  std::map<std::string, std::string> publicIds;  // by key
  {
    Store store(folder.path(), Store::Mode::kExisting);
    EXPECT_EQ(UserVersion(path), kSchemaVersion);
    std::vector<StationInfo> stations = store.ListStations();
    ASSERT_EQ(stations.size(), kOldStations.size());
    std::set<std::string> distinct;
    for (const OldStation& old : kOldStations) {
      auto s = store.FindStation(old.key);
      ASSERT_TRUE(s) << old.key;
      EXPECT_EQ(s->id, old.id);
      EXPECT_EQ(s->name, old.name);
      EXPECT_EQ(s->madeByAdd, old.madeByAdd);
      EXPECT_TRUE(IsPublicId(s->publicId)) << s->publicId;
      if (version >= 2) {
        EXPECT_EQ(s->publicId, old.publicId);  // a public id once given stays
      }
      distinct.insert(s->publicId);
      publicIds[old.key] = s->publicId;
      auto byId = store.FindStationByPublicId(s->publicId);
      ASSERT_TRUE(byId);
      EXPECT_EQ(byId->key, old.key);
    }
    EXPECT_EQ(distinct.size(), kOldStations.size());
    EXPECT_FALSE(store.FindStationByPublicId(kOldStations[1].key));  // a key is no public id
    ExpectTotals(store, OldReadings());
  }
  {
    Sql db(path, Sql::Open::kReadOnly, 1000);
    EXPECT_EQ(Dump(db, "SELECT * FROM summary ORDER BY station, width, start", 10), summariesBefore);
    EXPECT_EQ(Dump(db, "SELECT * FROM reading ORDER BY station, time, temperature, humidity", 4), readingsBefore);
  }
  // The schema is the one a new database gets: the same tables, and triggers to the letter (the
  // summary trigger that the first release wrote is the one the program now makes from its widths).
  {
    TempFolder fresh;
    { Store made(fresh.path(), Store::Mode::kCreate); }
    Sql migrated(path, Sql::Open::kReadOnly, 1000), made(DatabasePath(fresh.path()), Sql::Open::kReadOnly, 1000);
    std::string select = version == 1
                             ? "SELECT type, name, sql FROM sqlite_master ORDER BY name"
                             : "SELECT type, name, sql FROM sqlite_master WHERE type = 'trigger' OR name LIKE 'alert%'"
                               " ORDER BY name";
    std::vector<std::string> schema = Dump(migrated, select, 3);
    EXPECT_EQ(schema, Dump(made, select, 3));
    EXPECT_GE(schema.size(), 2u);
  }
  // Opened again: nothing more to do, the same public ids; new readings keep totals and summaries.
  Store store(folder.path(), Store::Mode::kExisting);
  for (const auto& [key, id] : publicIds) EXPECT_EQ(store.FindStation(key)->publicId, id);
  std::vector<Row> rows = OldReadings();
  {
    Transaction transaction(store);
    // A first reading, an older one, one already there, and two at the latest second: one below
    // the latest's values, one above.
    std::int64_t last = 1767225600 + 86400 * 3;
    for (Row r : {Row{3, 1767225600, 1, 2}, Row{1, 100, 5, 6}, Row{2, 600, 3, 4}, Row{1, last, 21500000, 1},
                  Row{1, last, 23000000, 0}}) {
      bool added = store.InsertReading(r.station, r.time, Measurement{r.temperature, r.humidity});
      EXPECT_EQ(added, std::find(rows.begin(), rows.end(), r) == rows.end());
      if (added) rows.push_back(r);
    }
    transaction.Commit();
  }
  ExpectTotals(store, rows);
  // The alert tables start empty, and take a rule whose state steps on a reading.
  EXPECT_TRUE(store.AlertRules().empty());
  {
    Transaction transaction(store);
    AlertRule rule;
    rule.kind = AlertKind::kAbove;
    rule.limitMicros = 30000000;
    rule.name = "Hot";
    rule.targets = {{AlertTarget::Kind::kWebhook, "http://127.0.0.1:9/", true}};
    std::int64_t id = store.AddAlertRule(1, rule, 1767225600);
    EXPECT_EQ(store.StepAlertsOnReading(1, 1767225600 + 86400 * 4, Measurement{31000000, 1}, DeliveryPolicy{}).queued,
              1u);
    transaction.Commit();
    auto stored = store.FindAlertRule(id);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->state.status, AlertStatus::kFiring);
    EXPECT_EQ(stored->stationPublicId, publicIds[kOldStations[0].key]);
    EXPECT_EQ(stored->rule.targets, rule.targets);
    auto due = store.DueAlerts(1767225600 + 86400 * 4, 10);
    ASSERT_EQ(due.size(), 1u);
    EXPECT_EQ(due[0].event.valueMicros, 31000000);
  }
  auto cells = store.Summaries(1, 86400, 0, 86400);
  ASSERT_EQ(cells.size(), 1u);
  EXPECT_EQ(cells[0].count, 1);
  EXPECT_EQ(cells[0].temperatureSum, 5);
}

INSTANTIATE_TEST_SUITE_P(Versions, OldDatabase, testing::Values(1, 2, 3), [](const testing::TestParamInfo<int>& param) {
  return "Version" + std::to_string(param.param);
});

TEST(NewerDatabase, IsRefusedByEveryModeAndLeftUntouched) {
  TempFolder folder;
  WriteOldDatabase(folder.path(), 1);
  std::string path = DatabasePath(folder.path());
  {
    Sql db(path, Sql::Open::kReadWrite, 1000);
    db.Exec("PRAGMA user_version = " + std::to_string(kSchemaVersion + 1));
    // A journal mode that a writer would change: refusing must come before that too.
    db.Exec("PRAGMA journal_mode = DELETE");
  }
  ASSERT_FALSE(std::filesystem::exists(path + "-wal"));
  std::string before = FileBytes(path);
  for (Store::Mode mode : {Store::Mode::kCreate, Store::Mode::kExisting, Store::Mode::kReader}) {
    SCOPED_TRACE(static_cast<int>(mode));
    try {
      Store store(folder.path(), mode);
      ADD_FAILURE() << "opened";
    } catch (const StoreError& e) {
      EXPECT_EQ(e.kind(), StoreError::Kind::kNewerSchema) << e.what();
      std::string message = e.what();
      EXPECT_NE(message.find("newer"), std::string::npos) << message;
      EXPECT_NE(message.find(std::to_string(kSchemaVersion + 1)), std::string::npos) << message;
    }
    EXPECT_EQ(FileBytes(path), before);
  }
  EXPECT_EQ(UserVersion(path), kSchemaVersion + 1);
}

TEST(MissingDatabase, OnlyCreateMakesOne) {
  TempFolder parent;
  for (const std::string& folder : {parent.path(), parent / "not-made"}) {
    for (Store::Mode mode : {Store::Mode::kExisting, Store::Mode::kReader}) {
      SCOPED_TRACE(folder + " mode " + std::to_string(static_cast<int>(mode)));
      try {
        Store store(folder, mode);
        ADD_FAILURE() << "opened";
      } catch (const StoreError& e) {
        EXPECT_EQ(e.kind(), StoreError::Kind::kNoDatabase) << e.what();
        EXPECT_NE(std::string(e.what()).find(folder), std::string::npos) << e.what();
      }
      EXPECT_TRUE(std::filesystem::is_empty(parent.path()));
    }
  }
  {
    Store store(parent / "made", Store::Mode::kCreate);
    EXPECT_TRUE(store.ListStations().empty());
  }
  EXPECT_EQ(UserVersion(DatabasePath(parent / "made")), kSchemaVersion);
  Store reader(parent / "made", Store::Mode::kReader);
  EXPECT_TRUE(reader.ListStations().empty());
}

}  // namespace
}  // namespace station::test
