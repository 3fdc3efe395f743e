// The range query and the stations' last readings against the same answers computed by brute
// force in SQLite, on a year of minutes; and the bytes on disk per reading.
//   query_bench FOLDER      (FOLDER is made and filled; prints key=value lines)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "store/range_query.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "store/transaction.h"

namespace {

using station::Connection;
using station::Statement;
using station::Store;

// This start is a whole multiple of 86400 (20454 days), so the data begins exactly on a UTC day
// boundary and on the edge of an hourly or daily cell.
constexpr std::int64_t kYearStart = 1767225600;  // 2026-01-01 00:00:00 UTC
constexpr int kMinutes = 525600;
// Odd, so the median is a real sample: ms[41 / 2] is ms[20], with 20 runs on either side. For the
// p99, 0.99 * 40 = 39.6 is cut to index 39, the second slowest run.
constexpr int kRuns = 41;

struct Timing {
  double median, p99;
};

Timing Measure(const std::function<void()>& run) {
  std::vector<double> ms;
  run();  // the first run warms the page cache, as a served station's is
  for (int i = 0; i < kRuns; ++i) {
    auto start = std::chrono::steady_clock::now();
    run();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[static_cast<size_t>(0.99 * static_cast<double>(ms.size() - 1))]};
}

void Fill(Store& store, std::int64_t stationId, int minutes, unsigned seed) {
  station::Transaction transaction(store);
  unsigned x = seed;
  for (int m = 0; m < minutes; ++m) {
    x = x * 1103515245u + 12345u;
    std::int64_t t = 20000000 + static_cast<std::int64_t>((x >> 8) % 8000000);
    std::int64_t h = 30000000 + static_cast<std::int64_t>((x >> 4) % 40000000);
    store.InsertReading(stationId, kYearStart + m * 60LL, station::Measurement{t, h});
  }
  transaction.Commit();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::string folder = argv[1];
  std::string yearFolder = folder + "/year";
  std::int64_t yearId;
  {
    Store store(yearFolder, Store::Mode::kCreate);
    yearId = store.StationIdFor("/year");
    Fill(store, yearId, kMinutes, 1);
  }  // the last connection's close checkpoints the WAL into the database and removes it
  std::uintmax_t bytes = 0;
  for (const auto& entry : std::filesystem::directory_iterator(yearFolder)) bytes += entry.file_size();
  std::printf("bytes_per_reading=%.1f\n", static_cast<double>(bytes) / kMinutes);

  Store reader(yearFolder, Store::Mode::kReader);
  std::int64_t last = kYearStart + (kMinutes - 1) * 60LL;
  std::size_t buckets = 0;
  Timing query = Measure([&] { buckets = station::QueryRange(reader, yearId, kYearStart, last, 1000).rows.size(); });
  std::printf("year_buckets=%zu year_query_median_ms=%.2f year_query_p99_ms=%.2f\n", buckets, query.median, query.p99);
  // The same buckets straight from the raw rows.
  station::BucketPlan plan = station::PlanBuckets(kYearStart, last, 1000);
  // The brute force on a connection of its own: the store shows no SQL.
  Connection raw(station::DatabasePath(yearFolder), Connection::Open::kReadOnly, 5000);
  Statement brute(raw,
                  "SELECT time / ?1 * ?1, count(*), min(temperature), max(temperature), sum(temperature),"
                  " min(humidity), max(humidity), sum(humidity) FROM reading WHERE station = ?2 AND time BETWEEN ?3"
                  " AND ?4 GROUP BY 1 ORDER BY 1");
  std::size_t bruteRows = 0;
  Timing bruteYear = Measure([&] {
    brute.Reset();
    brute.Bind(1, plan.width).Bind(2, yearId).Bind(3, kYearStart).Bind(4, last);
    bruteRows = 0;
    while (brute.Step()) ++bruteRows;
  });
  std::printf("year_brute_rows=%zu year_brute_median_ms=%.2f year_brute_p99_ms=%.2f\n", bruteRows, bruteYear.median,
              bruteYear.p99);

  // 100 stations, a week of minutes each: their last readings, as /api/stations gives them.
  std::string manyFolder = folder + "/many";
  {
    Store store(manyFolder, Store::Mode::kCreate);
    for (int s = 0; s < 100; ++s) {
      std::int64_t id = store.StationIdFor("/meter/" + std::to_string(s));
      Fill(store, id, 7 * 1440, static_cast<unsigned>(s + 7));
    }
  }
  Store many(manyFolder, Store::Mode::kReader);
  std::size_t listed = 0;
  Timing stations = Measure([&] { listed = many.ListStations().size(); });
  std::printf("stations=%zu stations_median_ms=%.2f stations_p99_ms=%.2f\n", listed, stations.median, stations.p99);
  Connection rawMany(station::DatabasePath(manyFolder), Connection::Open::kReadOnly, 5000);
  Statement bruteLatest(rawMany,
                        "SELECT s.key, s.name, r.time, r.temperature, r.humidity, (SELECT min(time) FROM reading"
                        " WHERE station = s.id), (SELECT count(*) FROM reading WHERE station = s.id) FROM station s"
                        " JOIN reading r ON r.station = s.id WHERE r.time = (SELECT max(time) FROM reading WHERE"
                        " station = s.id) ORDER BY s.name");
  Timing bruteStations = Measure([&] {
    bruteLatest.Reset();
    while (bruteLatest.Step()) {
    }
  });
  std::printf("stations_brute_median_ms=%.2f stations_brute_p99_ms=%.2f\n", bruteStations.median, bruteStations.p99);
  return 0;
}
