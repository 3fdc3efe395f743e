// Writers side by side on one data folder: an import of years of minutes runs beside the real
// station, which takes a report every 10 ms for another station meanwhile. The import yields the
// write lock between its batches, so that every report is stored (200) and none waits long.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "core/civil_time.h"
#include "core/log_line.h"
#include "station_support.h"

namespace station::test {
namespace {

TEST(ImportBesideTheService, EveryReportIsStoredPromptly) {
  TempFolder folder;
  std::string data = folder / "data";
  // Two years of minutes, as Dewlark's log has them.
  constexpr std::int64_t kStart = 1704067200;  // 2024-01-01 00:00:00
  constexpr std::int64_t kMinutes = 2 * 365 * 1440;
  std::string log = folder / "years.csv";
  {
    std::ofstream file(log, std::ios::binary);
    std::string chunk;
    for (std::int64_t m = 0; m < kMinutes; ++m) {
      chunk += FormatLogLine(CivilFromSeconds(kStart + m * 60), Measurement{20000000 + (m % 1000) * 1000, 45000000});
      if (chunk.size() > (1 << 20)) file << chunk, chunk.clear();
    }
    file << chunk;
    ASSERT_TRUE(file.good());
  }

  StationProcess station(data);  // makes the database
  std::atomic<bool> importing{true};
  CommandResult import;
  std::thread importer([&] {
    import = RunStation({"import", "--data", data, "--station", "/years", "--timezone", "UTC", log}, 240s);
    importing = false;
  });
  int reports = 0;
  std::vector<int> statuses;
  Clock::duration slowest{};
  Clock::time_point next = Clock::now();
  while (importing) {
    next += 10ms;
    Clock::time_point sent = Clock::now();
    HttpResult answer = Get(station.port(), "/beside?temp=21.5&humid=" + std::to_string(reports % 100), 10s);
    slowest = std::max(slowest, Clock::now() - sent);
    statuses.push_back(answer.answered ? answer.status : 0);
    ++reports;
    std::this_thread::sleep_until(next);
  }
  importer.join();
  ASSERT_EQ(import.exitCode, 0) << import.err;
  EXPECT_NE(import.out.find("added " + std::to_string(kMinutes) + ","), std::string::npos) << import.out;
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), reports);
  EXPECT_LT(slowest, 1s) << std::chrono::duration<double>(slowest).count() << " s";
  // On a loaded machine a report may take tens of milliseconds: a score of them still meet the import.
  EXPECT_GT(reports, 20) << "the import ended before the reports could meet it";
  EXPECT_EQ(station.Stop(), 0);
}

}  // namespace
}  // namespace station::test
