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
#include "store/range_query.h"
#include "store/store.h"
#include "store/transaction.h"
#include "station_support.h"

namespace station::test {
namespace {

struct Generated {
  std::int64_t time, temperature, humidity;
};

// 120 days of minutes from an unaligned start, with missing hours, a missing week and seconds
// that wander, as a PC's clock and a flaky network give.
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
  transaction.Commit();
  return rows;
}

class QueryTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    Store store(folder_->path(), Store::Mode::kCreate);
    std::int64_t id = store.StationIdFor("/gen");
    rows_ = new std::vector<Generated>(Generate(store, id));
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
    EXPECT_DOUBLE_EQ(answer["temperature"]["min"][k].get<double>(), static_cast<double>(c.temperatureMin) / 1e6);
    EXPECT_DOUBLE_EQ(answer["humidity"]["max"][k].get<double>(), static_cast<double>(c.humidityMax) / 1e6);
    double mean = static_cast<double>(c.temperatureSum) / static_cast<double>(c.count) / 1e6;
    EXPECT_NEAR(answer["temperature"]["mean"][k].get<double>(), mean, 1e-6);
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
  EXPECT_EQ(GetJson(station.port(), "/api/readings?station=%2Fgen&points=10000")["time"].size() <= 10000u, true);
}

TEST(StationsApi, ListsStationsByNameWithTheirLatestReading) {
  TempFolder data;
  MakeDatabase(data.path());
  CommandResult added = RunStation({"add", "--data", data.path(), "Attic"});
  ASSERT_EQ(added.exitCode, 0);
  std::string attic = added.out.substr(0, added.out.find('\n'));
  StationProcess station(data.path());
  ASSERT_EQ(Get(station.port(), "/basement?temp=12.5&humid=80").status, 200);
  nlohmann::json list = GetJson(station.port(), "/api/stations");
  ASSERT_EQ(list["stations"].size(), 2u);
  // "/basement" is named after its key, and sorts before "Attic" ("/" before "A").
  const nlohmann::json& atticItem = list["stations"][1];
  EXPECT_EQ(atticItem["name"], "Attic");
  EXPECT_EQ(atticItem["key"], attic);
  EXPECT_TRUE(atticItem["latest"].is_null());
  EXPECT_TRUE(atticItem["first"].is_null());
  EXPECT_TRUE(atticItem["last"].is_null());
  EXPECT_EQ(atticItem["count"], 0);
  const nlohmann::json& basement = list["stations"][0];
  EXPECT_EQ(basement["key"], "/basement");
  EXPECT_EQ(basement["latest"]["temperature"], 12.5);
  EXPECT_EQ(basement["latest"]["humidity"], 80.0);
  EXPECT_NEAR(basement["latest"]["dewPoint"].get<double>(), 9.14, 0.01);
  EXPECT_LE(basement["latest"]["ageSeconds"].get<int>(), 5);
  auto now = ParseIsoTime(list["now"].get<std::string>());
  auto last = ParseIsoTime(basement["last"].get<std::string>());
  ASSERT_TRUE(now && last);
  EXPECT_EQ(*now - *last, basement["latest"]["ageSeconds"].get<int>());
  HttpResult page = Get(station.port(), "/");
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.contentType.rfind("text/html", 0), 0u);
  EXPECT_EQ(Get(station.port(), "/healthz").body, "ok\n");
}

}  // namespace
}  // namespace station::test
