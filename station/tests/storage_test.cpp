// The promise behind each 200: with the disk full or the database read-only, reports get 503 and
// nothing of them is kept, and the station takes reports again once the cause is gone; killed
// with SIGKILL under load, every reading answered 200 is there after a restart, and nothing that
// was refused. Runs in private namespaces (run-isolated): the small filesystem is its own.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "station_support.h"

namespace station::test {
namespace {

// The temperatures (in the log's "%lf" text) stored for a station, from the CSV export.
std::multiset<std::string> StoredTemperatures(int port, const std::string& key) {
  HttpResult csv = Get(port, "/api/readings.csv?station=" + UrlEncode(key), 60s);
  EXPECT_EQ(csv.status, 200) << csv.body;
  std::multiset<std::string> temperatures;
  std::istringstream lines(csv.body);
  std::string line;
  while (std::getline(lines, line)) {
    std::size_t first = line.find(',');
    std::size_t second = line.find(',', first + 1);
    if (first != std::string::npos && second != std::string::npos) {
      temperatures.insert(line.substr(first + 1, second - first - 1));
    }
  }
  return temperatures;
}

std::string IntegrityCheck(const std::string& dataFolder) {
  CommandResult check = RunProgram({"sqlite3", dataFolder + "/station.db", "PRAGMA integrity_check;"});
  return check.out + check.err;
}

TEST(FullDisk, AnswersUnavailableKeepsNothingAndRecovers) {
  TempFolder mountPoint;
  ASSERT_EQ(mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=6m"), 0) << std::strerror(errno);
  std::string data = mountPoint / "data";
  std::set<std::string> answered200, answered503;
  {
    StationProcess station(data);
    ASSERT_EQ(Get(station.port(), "/full?temp=" + ReportLoad::Temperature(0) + "&humid=50").status, 200);
    answered200.insert(ReportLoad::StoredTemperature(0));
    // Fill the filesystem to the last byte.
    {
      std::ofstream filler(mountPoint / "filler", std::ios::binary);
      std::string block(64 * 1024, 'x');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
    }
    {
      std::ofstream filler(mountPoint / "filler-small", std::ios::binary);
      while (filler.put('x')) filler.flush();
    }
    // Reports go on into the room the database already holds; then they must be refused.
    int i = 1;
    for (; i < 3000 && answered503.size() < 5; ++i) {
      HttpResult answer = Get(station.port(), "/full?temp=" + ReportLoad::Temperature(i) + "&humid=50");
      ASSERT_TRUE(answer.answered) << i;
      if (answer.status == 200)
        answered200.insert(ReportLoad::StoredTemperature(i));
      else if (answer.status == 503)
        answered503.insert(ReportLoad::StoredTemperature(i));
      else
        FAIL() << "status " << answer.status << " " << answer.body;
    }
    ASSERT_EQ(answered503.size(), 5u) << "the full disk was never noticed";
    EXPECT_TRUE(station.WaitForLog("503 unavailable", 5s));
    // The history stays readable while the disk is full.
    EXPECT_EQ(Get(station.port(), "/api/stations").status, 200);
    // Room again: the next report is stored.
    std::filesystem::remove(mountPoint / "filler");
    std::filesystem::remove(mountPoint / "filler-small");
    HttpResult again = Get(station.port(), "/full?temp=" + ReportLoad::Temperature(9999) + "&humid=50");
    EXPECT_EQ(again.status, 200) << again.body;
    answered200.insert(ReportLoad::StoredTemperature(9999));
    std::multiset<std::string> stored = StoredTemperatures(station.port(), "/full");
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), answered200);
    EXPECT_EQ(stored.size(), answered200.size());
    EXPECT_EQ(station.Stop(), 0);
  }
  EXPECT_EQ(IntegrityCheck(data), "ok\n");
  umount2(mountPoint.path().c_str(), MNT_DETACH);
}

TEST(ReadOnlyDatabase, AnswersUnavailableUntilWritable) {
  TempFolder data;
  ASSERT_EQ(RunStation({"add", "--data", data.path(), "Lab"}).exitCode, 0);
  std::string database = data / "station.db";
  // The station runs as nobody: root would write to a read-only file regardless.
  ASSERT_EQ(chown(data.path().c_str(), 65534, 65534), 0);
  ASSERT_EQ(chown(database.c_str(), 65534, 65534), 0);
  ASSERT_EQ(chmod(database.c_str(), 0444), 0);
  StationProcess::Options asNobody;
  asNobody.prefix = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  StationProcess station(data.path(), asNobody);
  EXPECT_TRUE(station.WaitForLog("cannot take reports", 5s)) << station.Log();
  for (int i = 0; i < 3; ++i) {
    HttpResult answer = Get(station.port(), "/ro?temp=1" + std::to_string(i) + "&humid=50");
    EXPECT_EQ(answer.status, 503) << answer.body;
  }
  // Reading still works, and shows nothing of the refused reports.
  nlohmann::json list = GetJson(station.port(), "/api/stations");
  EXPECT_EQ(list["stations"].size(), 1u) << list.dump();
  // SQLite made the -wal and -shm files with the database file's mode: all three are made writable.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    std::string file = database + suffix;
    if (std::filesystem::exists(file)) ASSERT_EQ(chmod(file.c_str(), 0644), 0) << file;
  }
  HttpResult answer = Get(station.port(), "/ro?temp=20.5&humid=50");
  EXPECT_EQ(answer.status, 200) << answer.body << station.Log();
  EXPECT_EQ(StoredTemperatures(station.port(), "/ro"), std::multiset<std::string>{"20.500000"});
}

TEST(Crash, EveryReadingAnswered200SurvivesSigkillAndNothingRefused) {
  TempFolder data;
  std::set<std::string> acknowledged, refused, unanswered;
  {
    StationProcess station(data.path());
    // Every fifth report is out of range: refused, so never to be found stored.
    ReportLoad load({.port = station.port(), .path = "/load", .outOfRangeEvery = 5});
    std::this_thread::sleep_for(1500ms);
    station.Kill();
    for (const ReportOutcome& o : load.Stop()) {
      std::string value = ReportLoad::StoredTemperature(o.number);
      if (!o.answered)
        unanswered.insert(value);
      else if (o.status == 200)
        acknowledged.insert(value);
      else
        refused.insert(value);
    }
  }
  ASSERT_GT(acknowledged.size(), 100u);
  ASSERT_GT(refused.size(), 20u);

  StationProcess restarted(data.path());
  std::multiset<std::string> stored = StoredTemperatures(restarted.port(), "/load");

  std::set<std::string> storedOnce(stored.begin(), stored.end());
  EXPECT_EQ(stored.size(), storedOnce.size());  // nothing twice
  for (const auto& value : acknowledged) {
    EXPECT_EQ(storedOnce.count(value), 1u) << "lost: " << value;
  }
  for (const auto& value : storedOnce) {
    EXPECT_TRUE(acknowledged.count(value) || unanswered.count(value)) << "stored without a 200: " << value;
    EXPECT_EQ(refused.count(value), 0u) << "refused but stored: " << value;
  }
  // The summaries agree with the raw rows after the crash.
  nlohmann::json list = GetJson(restarted.port(), "/api/stations");
  EXPECT_EQ(list["stations"][0]["count"].get<std::size_t>(), stored.size());
  EXPECT_EQ(restarted.Stop(), 0);
  EXPECT_EQ(IntegrityCheck(data.path()), "ok\n");
}

TEST(Stop, SigtermUnderLoadAnswersWhatItReceivedAndEndsCleanly) {
  TempFolder data;
  std::set<std::string> acknowledged;
  int unavailable = 0;
  int exitCode = -2;
  std::string log;
  {
    StationProcess station(data.path());
    ReportLoad load({.port = station.port(), .path = "/stop"});
    std::this_thread::sleep_for(1s);
    exitCode = station.Stop(20s);
    for (const ReportOutcome& o : load.Stop()) {
      if (o.answered && o.status == 200) acknowledged.insert(ReportLoad::StoredTemperature(o.number));
      if (o.answered && o.status == 503) ++unavailable;
    }
    log = station.Log();
  }
  EXPECT_EQ(exitCode, 0) << log;
  EXPECT_NE(log.find("stopping on SIGTERM"), std::string::npos) << log;
  EXPECT_NE(log.find("dewlark-station: stopped\n"), std::string::npos) << log;  // nothing left unanswered
  EXPECT_EQ(unavailable, 0);
  ASSERT_GT(acknowledged.size(), 100u);
  StationProcess restarted(data.path());
  std::multiset<std::string> stored = StoredTemperatures(restarted.port(), "/stop");
  for (const auto& value : acknowledged) EXPECT_EQ(stored.count(value), 1u) << "lost: " << value;
}

}  // namespace
}  // namespace station::test
