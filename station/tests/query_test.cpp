// The buckets of /api/readings against a brute-force computation over the generated readings
// themselves (not over the database), for many ranges and bucket counts; and the API's answers to
// its parameters.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>

#include "core/buckets.h"
#include "core/civil_time.h"
#include "core/dew_point.h"
#include "store/range_query.h"
#include "store/store.h"
#include "store/transaction.h"
#include "station_support.h"

namespace station::test {
namespace {

struct Generated {
  std::int64_t time, temperature, humidity;
};

constexpr std::int64_t kDay0 = 1767225600;  // 2026-01-01 00:00:00 UTC
// Readings exactly on the summaries' boundaries, beside the generated ones (whose seconds never
// sit on one): a day's (an hour's and 10 minutes' too), an hour's, 10 minutes', and another day's.
constexpr std::int64_t kOnDay = kDay0 + 10 * 86400;
constexpr std::int64_t kOnHour = kDay0 + 20 * 86400 + 13 * 3600;
constexpr std::int64_t kOnTenMinutes = kDay0 + 30 * 86400 + 15 * 3600 + 40 * 60;
constexpr std::int64_t kOnLaterDay = kDay0 + 100 * 86400;

// 120 days of minutes from an unaligned start, with missing hours, a missing week and seconds
// that wander, as a PC's clock and a flaky network give; and the readings on boundaries above.
std::vector<Generated> Generate(Store& store, std::int64_t stationId) {
  std::mt19937_64 random(2026);
  std::uniform_int_distribution<std::int64_t> temperature(-20000000, 40000000), humidity(0, 100000000);
  std::uniform_int_distribution<int> chance(0, 999), jitter(0, 5);
  std::vector<Generated> rows;
  std::int64_t start = 1767225600 + 7 * 3600 + 17 * 60 + 3;  // 2026-01-01 07:17:03 UTC
  Transaction transaction(store);
  for (std::int64_t minute = 0; minute < 120 * 1440; ++minute) {
    std::int64_t time = start + minute * 60 + jitter(random);
    if (minute / 1440 >= 40 && minute / 1440 < 47) continue;  // a week away
    if (chance(random) < 3) minute += 60;                     // an hour without reports
    Generated g{time, temperature(random), humidity(random)};
    store.InsertReading(stationId, g.time, Measurement{g.temperature, g.humidity});
    rows.push_back(g);
  }
  for (std::int64_t time : {kOnDay, kOnHour, kOnTenMinutes, kOnLaterDay}) {
    Generated g{time, temperature(random), humidity(random)};
    EXPECT_TRUE(store.InsertReading(stationId, g.time, Measurement{g.temperature, g.humidity}));
    rows.push_back(g);
  }
  transaction.Commit();
  std::sort(rows.begin(), rows.end(), [](const Generated& a, const Generated& b) { return a.time < b.time; });
  return rows;
}

// A station of exactly kSparseReadings readings, twelve hours apart: a range over all of them is
// long enough for the summaries to be read.
constexpr int kSparseReadings = 60;
constexpr std::int64_t kSparseFirst = kDay0 + 3 * 3600 + 7;

// Values whose decimals a double does not give back by itself (-49.998977 prints as
// -49.998976999999996 in its shortest form), at the meter's limits and its smallest step.
const Measurement kExactValues[] = {
    {-49998977, 50500000}, {24600000, 100000000}, {-3750000, -5000000}, {1, 99999999}, {150000000, 250000},
};

class QueryTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    Store store(folder_->path(), Store::Mode::kCreate);
    std::int64_t id = store.StationIdFor("/gen");
    rows_ = new std::vector<Generated>(Generate(store, id));
    Transaction transaction(store);
    std::int64_t sparse = store.StationIdFor("/sparse");
    for (int i = 0; i < kSparseReadings; ++i) {
      store.InsertReading(sparse, kSparseFirst + i * 12 * 3600, Measurement{20000000 + i, 50000000 - i});
    }
    std::int64_t exact = store.StationIdFor("/exact");
    for (std::size_t i = 0; i < std::size(kExactValues); ++i) {
      store.InsertReading(exact, kDay0 + static_cast<std::int64_t>(i) * 60, kExactValues[i]);
    }
    transaction.Commit();
  }
  static void TearDownTestSuite() {
    delete rows_;
    delete folder_;
  }
  static TempFolder* folder_;
  static std::vector<Generated>* rows_;
};
TempFolder* QueryTest::folder_ = nullptr;
std::vector<Generated>* QueryTest::rows_ = nullptr;

std::vector<Cell> BruteForce(const std::vector<Generated>& rows, std::int64_t from, std::int64_t to,
                             std::int64_t width) {
  std::map<std::int64_t, Cell> buckets;
  for (const auto& r : rows) {
    if (r.time < from || r.time > to) continue;
    std::int64_t start = FloorDiv(r.time, width) * width;
    auto [it, fresh] = buckets.try_emplace(start, RawCell(start, r.temperature, r.humidity));
    Cell& b = it->second;
    if (fresh) continue;
    b.count += 1;
    b.temperatureMin = std::min(b.temperatureMin, r.temperature);
    b.temperatureMax = std::max(b.temperatureMax, r.temperature);
    b.temperatureSum += r.temperature;
    b.humidityMin = std::min(b.humidityMin, r.humidity);
    b.humidityMax = std::max(b.humidityMax, r.humidity);
    b.humiditySum += r.humidity;
  }
  std::vector<Cell> cells;
  for (auto& [start, cell] : buckets) cells.push_back(cell);
  return cells;
}

std::int64_t MeanThousandths(std::int64_t sumMicros, std::int64_t count) {
  long double exact = static_cast<long double>(sumMicros) / static_cast<long double>(count) / 1000;
  return static_cast<std::int64_t>(std::llround(exact));
}

bool IsPublicId(const std::string& id) {
  return id.size() == 10 && id.find_first_not_of("0123456789abcdef") == std::string::npos;
}

bool SameCell(const Cell& a, const Cell& b) {
  return a.start == b.start && a.count == b.count && a.temperatureMin == b.temperatureMin &&
         a.temperatureMax == b.temperatureMax && a.temperatureSum == b.temperatureSum &&
         a.humidityMin == b.humidityMin && a.humidityMax == b.humidityMax && a.humiditySum == b.humiditySum;
}

TEST_F(QueryTest, BucketsEqualABruteForceComputation) {
  Store store(folder_->path(), Store::Mode::kReader);
  std::int64_t id = store.FindStation("/gen")->id;
  std::int64_t first = rows_->front().time, last = rows_->back().time;
  std::mt19937_64 random(5);
  std::uniform_int_distribution<std::int64_t> at(first - 86400, last + 86400);
  std::uniform_int_distribution<int> points(1, 3000);
  int bucketed = 0, raw = 0;
  for (int i = 0; i < 300; ++i) {
    std::int64_t a = at(random), b = at(random);
    if (i % 3 == 0) b = a + (b % 20000);  // short ranges too: raw rows and fine buckets
    std::int64_t from = std::min(a, b), to = std::max(a, b);
    int n = i == 0 ? 1000 : points(random);
    if (i == 0) from = first, to = last;
    SCOPED_TRACE(testing::Message() << from << ".." << to << " in " << n);
    RangeResult result = QueryRange(store, id, from, to, n);
    std::vector<Cell> expected = BruteForce(*rows_, from, to, result.raw ? 1 : result.bucketSeconds);
    if (result.raw) {
      ++raw;
      ASSERT_LE(result.rows.size(), static_cast<std::size_t>(n));
    } else {
      ++bucketed;
      ASSERT_GT(result.bucketSeconds, 0);
      ASSERT_LE(result.rows.size(), static_cast<std::size_t>(n));
      std::int64_t total = 0;
      for (const auto& c : expected) total += c.count;
      ASSERT_GT(total, n);  // buckets only when the raw rows are more than asked for
    }
    ASSERT_EQ(result.rows.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) ASSERT_TRUE(SameCell(result.rows[k], expected[k])) << k;
  }
  EXPECT_GT(bucketed, 100);
  EXPECT_GT(raw, 10);
}

// Readings exactly on a cell's boundary belong to the cell that starts there, in the summaries as
// in the brute force; a range that starts (or ends) exactly at such a reading counts it once.
TEST_F(QueryTest, ReadingsOnBoundariesAndRangesThatStartAtThem) {
  Store store(folder_->path(), Store::Mode::kReader);
  std::int64_t id = store.FindStation("/gen")->id;
  const struct {
    const char* name;
    std::int64_t from, to;
    int points;
    std::int64_t granule;  // the summary width the plan reads, so that the case tests what it says
  } cases[] = {
      {"from a reading on a day boundary", kOnDay, kOnDay + 90 * 86400, 40, 86400},
      {"to a reading on a day boundary", kOnLaterDay - 60 * 86400, kOnLaterDay, 40, 86400},
      {"across a reading on a day boundary", kOnDay - 3 * 86400 - 777, kOnDay + 5 * 86400 + 5, 30, 3600},
      {"from a reading on an hour boundary", kOnHour, kOnHour + 10 * 86400, 100, 3600},
      {"from a reading on a 10-minute boundary", kOnTenMinutes, kOnTenMinutes + 2 * 86400, 100, 600},
      {"a single second: the reading on a day boundary", kOnDay, kOnDay, 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(PlanBuckets(c.from, c.to, c.points).granule, c.granule);
    RangeResult result = QueryRange(store, id, c.from, c.to, c.points);
    std::vector<Cell> expected = BruteForce(*rows_, c.from, c.to, result.raw ? 1 : result.bucketSeconds);
    EXPECT_EQ(result.raw, c.granule == 0);
    ASSERT_EQ(result.rows.size(), expected.size());
    for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_TRUE(SameCell(result.rows[k], expected[k])) << k;
  }
}

// Raw rows while the range holds no more readings than points asked for, exactly as many
// included, even where the range is long enough for the summaries.
TEST_F(QueryTest, ExactlyAsManyReadingsAsPointsAreAnsweredRaw) {
  Store store(folder_->path(), Store::Mode::kReader);
  std::int64_t id = store.FindStation("/sparse")->id;
  std::int64_t last = kSparseFirst + (kSparseReadings - 1) * 12 * 3600;
  const struct {
    int points;
    bool raw;
  } cases[] = {{kSparseReadings + 1, true}, {kSparseReadings, true}, {kSparseReadings - 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.points);
    ASSERT_NE(PlanBuckets(kSparseFirst, last, c.points).granule, 0) << "the summary path";
    RangeResult result = QueryRange(store, id, kSparseFirst, last, c.points);
    EXPECT_EQ(result.raw, c.raw);
    if (c.raw) {
      ASSERT_EQ(result.rows.size(), static_cast<std::size_t>(kSparseReadings));
      for (int i = 0; i < kSparseReadings; ++i) {
        EXPECT_EQ(result.rows[i].start, kSparseFirst + i * 12 * 3600);
        EXPECT_EQ(result.rows[i].count, 1);
        EXPECT_EQ(result.rows[i].temperatureMin, 20000000 + i);
      }
    } else {
      EXPECT_LE(result.rows.size(), static_cast<std::size_t>(c.points));
    }
  }
}

// A reading's values come out as the decimals stored; means and dew points to three decimals;
// the CSV in Dewlark's six.
TEST_F(QueryTest, NumbersAreTheDecimalsStored) {
  StationProcess station(folder_->path());
  HttpResult r = Get(station.port(), "/api/readings?station=%2Fexact");
  ASSERT_EQ(r.status, 200) << r.body;
  const std::pair<const char*, const char*> columns[] = {
      {"\"temperature\":{\"min\":", "[-49.998977,24.6,-3.75,0.000001,150]"},
      {"\"mean\":", "[-49.999,24.6,-3.75,0,150]"},
      {"\"humidity\":{\"min\":", "[50.5,100,-5,99.999999,0.25]"},
  };
  for (const auto& [name, values] : columns) {
    EXPECT_NE(r.body.find(std::string(name) + values), std::string::npos) << name << values << " in " << r.body;
  }
  nlohmann::json answer = nlohmann::json::parse(r.body);
  ASSERT_EQ(answer["dewPoint"].size(), std::size(kExactValues));
  for (std::size_t i = 0; i < std::size(kExactValues); ++i) {
    const nlohmann::json& dew = answer["dewPoint"][i];
    auto exact = DewPoint(static_cast<double>(kExactValues[i].temperatureMicros) / 1e6,
                          static_cast<double>(kExactValues[i].humidityMicros) / 1e6);
    ASSERT_EQ(dew.is_null(), !exact) << i;
    if (exact) {
      EXPECT_EQ(dew.get<double>(), std::round(*exact * 1000) / 1000) << i;
    }
  }
  // The station's latest reading, as written in the list.
  std::string list = Get(station.port(), "/api/stations").body;
  EXPECT_NE(list.find("\"time\":\"2026-01-01T00:04:00Z\",\"temperature\":150,\"humidity\":0.25,"), std::string::npos)
      << list;
  HttpResult csv = Get(station.port(), "/api/readings.csv?station=%2Fexact");
  const std::string firstLines =
      "2026/01/01 00:00:00,-49.998977,50.500000\r\n2026/01/01 00:01:00,24.600000,100.000000\r\n";
  EXPECT_EQ(csv.body.substr(0, firstLines.size()), firstLines);
}

TEST_F(QueryTest, TheApiAnswersInColumnsAndRefusesBadParameters) {
  StationProcess station(folder_->path());
  std::int64_t from = rows_->front().time + 12345, to = rows_->front().time + 40 * 86400;
  std::string range = "&from=" + FormatIsoUtc(from) + "&to=" + FormatIsoUtc(to);
  nlohmann::json answer = GetJson(station.port(), "/api/readings?station=%2Fgen" + range + "&points=500");
  ASSERT_EQ(answer["kind"], "buckets") << answer.dump().substr(0, 300);
  std::int64_t width = answer["bucketSeconds"];
  std::vector<Cell> expected = BruteForce(*rows_, from, to, width);
  ASSERT_EQ(answer["time"].size(), expected.size());
  ASSERT_LE(expected.size(), 500u);
  for (std::size_t k = 0; k < expected.size(); k += 37) {
    const Cell& c = expected[k];
    EXPECT_EQ(answer["time"][k], c.start);
    EXPECT_EQ(answer["count"][k], c.count);
    // Lowest and highest as stored; the mean to three decimals, rounded half away from zero.
    EXPECT_EQ(answer["temperature"]["min"][k].get<double>(), static_cast<double>(c.temperatureMin) / 1e6);
    EXPECT_EQ(answer["humidity"]["max"][k].get<double>(), static_cast<double>(c.humidityMax) / 1e6);
    EXPECT_EQ(answer["temperature"]["mean"][k].get<double>(),
              static_cast<double>(MeanThousandths(c.temperatureSum, c.count)) / 1e3);
    EXPECT_TRUE(answer["dewPoint"][k].is_number() || c.humiditySum == 0);
  }
  EXPECT_EQ(answer["from"], FormatIsoUtc(from));
  // Default range: the station's first to last reading; default 1,000 points.
  nlohmann::json all = GetJson(station.port(), "/api/readings?station=%2Fgen");
  EXPECT_EQ(all["from"], FormatIsoUtc(rows_->front().time));
  EXPECT_EQ(all["to"], FormatIsoUtc(rows_->back().time));
  EXPECT_LE(all["time"].size(), 1000u);
  EXPECT_GT(all["time"].size(), 500u);
  // A browser's toISOString() with milliseconds.
  EXPECT_EQ(Get(station.port(), "/api/readings?station=%2Fgen&from=2026-02-01T00:00:00.000Z").status, 200);
  const std::pair<std::string, int> refused[] = {
      {"/api/readings", 400},
      {"/api/readings?station=%2Fgen&station=%2Fgen", 400},
      {"/api/readings?station=%2Fnone", 404},
      {"/api/readings?station=%2Fgen&points=0", 400},
      {"/api/readings?station=%2Fgen&points=10001", 400},
      {"/api/readings?station=%2Fgen&points=ten", 400},
      {"/api/readings?station=%2Fgen&from=yesterday", 400},
      {"/api/readings?station=%2Fgen&from=2026-03-01T00:00:00Z&to=2026-02-01T00:00:00Z", 400},
      {"/api/readings.csv?station=%2Fnone", 404},
      // Names of the zone folder that are not zones: a folder, a text file, a name past a path's.
      {"/api/readings.csv?station=%2Fgen&timezone=Europe", 400},
      {"/api/readings.csv?station=%2Fgen&timezone=leapseconds", 400},
      {"/api/readings.csv?station=%2Fgen&timezone=" + std::string(300, 'A'), 400},
  };
  for (const auto& [target, status] : refused) {
    HttpResult r = Get(station.port(), target);
    EXPECT_EQ(r.status, status) << target;
    EXPECT_TRUE(nlohmann::json::parse(r.body, nullptr, false).contains("error")) << target << " " << r.body;
  }
  // The most points a query may ask for: answered, with its data.
  std::string whole = "&from=" + FormatIsoUtc(rows_->front().time) + "&to=" + FormatIsoUtc(rows_->back().time);
  HttpResult most = Get(station.port(), "/api/readings?station=%2Fgen&points=10000" + whole);
  ASSERT_EQ(most.status, 200) << most.body.substr(0, 300);
  nlohmann::json mostAnswer = nlohmann::json::parse(most.body);
  std::vector<Cell> mostExpected =
      BruteForce(*rows_, rows_->front().time, rows_->back().time, mostAnswer["bucketSeconds"].get<std::int64_t>());
  ASSERT_EQ(mostAnswer["count"].size(), mostExpected.size());
  EXPECT_GT(mostExpected.size(), 5000u);
  EXPECT_LE(mostExpected.size(), 10000u);
  for (std::size_t k = 0; k < mostExpected.size(); ++k) {
    ASSERT_EQ(mostAnswer["count"][k], mostExpected[k].count) << k;
  }
}

// A station made by add reports through its token; readers name it by its public id and never
// learn the token, from any answer. A station that reported without a token keeps its key
// visible and may be named by it too.
TEST(StationsApi, NameStationsByPublicIdAndNeverShowAReportToken) {
  TempFolder data;
  MakeDatabase(data.path());
  CommandResult added = RunStation({"add", "--data", data.path(), "Attic"});
  ASSERT_EQ(added.exitCode, 0);
  std::string token = added.out.substr(0, added.out.find('\n'));
  std::string secret = token.substr(token.rfind('/') + 1);
  ASSERT_GE(secret.size(), 8u) << token;
  StationProcess station(data.path());
  ASSERT_EQ(Get(station.port(), token + "?temp=21.500000&humid=40.000000").status, 200);
  ASSERT_EQ(Get(station.port(), "/basement?temp=12.5&humid=80").status, 200);
  nlohmann::json list = GetJson(station.port(), "/api/stations");
  ASSERT_EQ(list["stations"].size(), 2u);
  // "/basement" is named after its key, and sorts before "Attic" ("/" before "A").
  const nlohmann::json& attic = list["stations"][1];
  const nlohmann::json& basement = list["stations"][0];
  ASSERT_EQ(attic["name"], "Attic");
  EXPECT_FALSE(attic.contains("key"));
  EXPECT_EQ(basement["key"], "/basement");
  std::string atticId = attic["id"], basementId = basement["id"];
  for (const std::string& id : {atticId, basementId}) EXPECT_TRUE(IsPublicId(id)) << id;
  EXPECT_NE(atticId, basementId);
  EXPECT_EQ(attic["latest"]["temperature"], 21.5);
  EXPECT_EQ(basement["latest"]["humidity"], 80.0);
  EXPECT_NEAR(basement["latest"]["dewPoint"].get<double>(), 9.14, 0.01);
  EXPECT_LE(basement["latest"]["ageSeconds"].get<int>(), 5);
  auto now = ParseIsoTime(list["now"].get<std::string>());
  auto last = ParseIsoTime(basement["last"].get<std::string>());
  ASSERT_TRUE(now && last);
  EXPECT_EQ(*now - *last, basement["latest"]["ageSeconds"].get<int>());

  const struct {
    std::string target;
    int status;
  } reads[] = {
      {"/api/stations", 200},
      {"/api/overview", 200},
      {"/api/readings?station=" + atticId, 200},
      {"/api/readings.csv?station=" + atticId, 200},
      {"/api/readings?station=" + basementId, 200},
      {"/api/readings?station=%2Fbasement", 200},  // by key: no token, no secret
      {"/api/readings?station=" + UrlEncode(token), 404},
      {"/api/readings.csv?station=" + UrlEncode(token), 404},
      {"/api/readings?station=" + secret, 404},
      {"/metrics", 200},
      {"/healthz", 200},
      {"/", 200},
      {"/station/" + atticId, 200},
      {"/assets/common.js", 200},
      {"/assets/overview.js", 200},
      {"/assets/station-page.js", 200},
  };
  for (const auto& read : reads) {
    HttpResult r = Get(station.port(), read.target);
    EXPECT_EQ(r.status, read.status) << read.target << " " << r.body;
    EXPECT_EQ(r.body.find(secret), std::string::npos) << read.target << " shows the token: " << r.body;
  }
  nlohmann::json byId = GetJson(station.port(), "/api/readings?station=" + atticId);
  EXPECT_EQ(byId["station"], atticId);
  ASSERT_EQ(byId["time"].size(), 1u);
  EXPECT_EQ(byId["temperature"]["max"][0], 21.5);
  EXPECT_EQ(GetJson(station.port(), "/api/readings?station=%2Fbasement")["station"], basementId);
  std::string metrics = Get(station.port(), "/metrics").body;
  EXPECT_NE(metrics.find("dewlark_station_temperature_celsius{station=\"" + atticId + "\",name=\"Attic\"} 21.5"),
            std::string::npos)
      << metrics;
  EXPECT_EQ(Get(station.port(), "/healthz").body, "ok\n");
}

// /healthz and the writable gauge follow whether a reading can be stored right now: a database
// that another program has moved to a newer schema cannot take one, and when it is set back the
// station says so at once.
TEST(Health, SaysWhyAReadingCannotBeStoredAndWhenItCanAgain) {
  TempFolder data;
  StationProcess station(data.path());
  ASSERT_EQ(Get(station.port(), "/hall?temp=20&humid=50").status, 200);
  const struct {
    std::string schemaVersion;
    int status;
    const char* gauge;
  } states[] = {
      {std::to_string(kSchemaVersion), 200, "dewlark_station_database_writable 1\n"},
      {std::to_string(kSchemaVersion + 1), 503, "dewlark_station_database_writable 0\n"},
      {std::to_string(kSchemaVersion), 200, "dewlark_station_database_writable 1\n"},
  };
  for (const auto& state : states) {
    SCOPED_TRACE("schema version " + state.schemaVersion);
    CommandResult set =
        RunProgram({"sqlite3", data / "station.db", "PRAGMA user_version=" + state.schemaVersion + ";"});
    ASSERT_EQ(set.exitCode, 0) << set.err;
    HttpResult health = Get(station.port(), "/healthz");
    EXPECT_EQ(health.status, state.status) << health.body;
    if (state.status == 200) {
      EXPECT_EQ(health.body, "ok\n");
    } else {
      EXPECT_NE(health.body.find("newer"), std::string::npos) << "the reason: " << health.body;
    }
    HttpResult metrics = Get(station.port(), "/metrics");
    EXPECT_EQ(metrics.status, 200);
    EXPECT_NE(metrics.body.find(state.gauge), std::string::npos) << metrics.body;
  }
}

}  // namespace
}  // namespace station::test
