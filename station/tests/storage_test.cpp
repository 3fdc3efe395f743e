// The promise behind each 200: with the disk full or the database read-only, reports get 503 and
// nothing of them is kept, and the station takes reports again once the cause is gone; killed
// with SIGKILL under load, every reading answered 200 is there after a restart, and nothing that
// was refused. Under it, the store's own promises: a transaction that an exception leaves keeps
// nothing, the writer says why it cannot write until it can again, and a backup taken while
// readings arrive is a whole database. Runs in private namespaces (run-isolated): the small
// filesystem is its own.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <sstream>

#include "station_support.h"
#include "store/ingest.h"
#include "store/store.h"
#include "store/transaction.h"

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
  MakeDatabase(data.path());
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
    if (std::filesystem::exists(file)) {
      ASSERT_EQ(chmod(file.c_str(), 0644), 0) << file;
    }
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
  EXPECT_NE(log.find(std::string("stopping on ") + kStopCause), std::string::npos) << log;
  EXPECT_NE(log.find("dewlark-station: stopped\n"), std::string::npos) << log;  // nothing left unanswered
  EXPECT_EQ(unavailable, 0);
  ASSERT_GT(acknowledged.size(), 100u);
  StationProcess restarted(data.path());
  std::multiset<std::string> stored = StoredTemperatures(restarted.port(), "/stop");
  for (const auto& value : acknowledged) EXPECT_EQ(stored.count(value), 1u) << "lost: " << value;
}

struct PlantedFault : std::runtime_error {
  PlantedFault() : std::runtime_error("planted") {}
};

TEST(Transactions, AnExceptionInsideRollsBackAndACommitKeeps) {
  struct Case {
    const char* name;
    bool throws;
  };
  for (const Case& c : {Case{"thrown", true}, Case{"committed", false}}) {
    SCOPED_TRACE(c.name);
    TempFolder data;
    Store store(data.path(), Store::Mode::kCreate);
    try {
      Transaction transaction(store);
      std::int64_t id = store.StationIdFor("/t");
      EXPECT_TRUE(store.InsertReading(id, 1000, Measurement{1, 2}));
      if (c.throws) throw PlantedFault();
      transaction.Commit();
    } catch (const PlantedFault&) {
    }
    // Seen by another connection, which also takes the write lock at once: none is left held.
    Store other(data.path(), Store::Mode::kExisting);
    auto station = other.FindStation("/t");
    EXPECT_EQ(station.has_value(), !c.throws);
    if (station) {
      EXPECT_EQ(other.Readings(station->id, 0, 2000).size(), 1u);
    }
    EXPECT_EQ(other.Problem(), std::nullopt);
  }
}

TEST(Problem, NamesAFileThatCannotBeWrittenAndNothingElse) {
  TempFolder data, readOnly;
  Store writer(data.path(), Store::Mode::kCreate);  // open throughout: its -shm lets readers in
  writer.StationIdFor("/p");
  // The same folder again, through a read-only mount.
  ASSERT_EQ(mount(data.path().c_str(), readOnly.path().c_str(), nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);
  ASSERT_EQ(mount(nullptr, readOnly.path().c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr), 0)
      << std::strerror(errno);
  {
    // The read-only path first: SQLite keeps a closed connection's descriptor for the next open
    // of the same file in the process, so a read-write open that came before would be reused.
    Store readerOfReadOnly(readOnly.path(), Store::Mode::kReader);
    EXPECT_TRUE(readerOfReadOnly.FindStation("/p"));
    std::optional<std::string> problem = readerOfReadOnly.Problem();
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("read-only"), std::string::npos) << *problem;
    try {
      Store writerOfReadOnly(readOnly.path(), Store::Mode::kExisting);
      ADD_FAILURE() << "opened for writing";
    } catch (const StoreError& e) {
      EXPECT_EQ(e.kind(), StoreError::Kind::kReadOnly) << e.what();
    }
    Store reader(data.path(), Store::Mode::kReader);
    EXPECT_EQ(reader.Problem(), std::nullopt);
    EXPECT_EQ(writer.Problem(), std::nullopt);
  }
  umount2(readOnly.path().c_str(), MNT_DETACH);
}

// Submits one reading to the writer and waits for its outcome.
IngestOutcome Submit(Ingest& ingest, const std::string& key, std::int64_t time) {
  auto outcome = std::make_shared<std::promise<IngestOutcome>>();
  std::future<IngestOutcome> answer = outcome->get_future();
  IngestItem item;
  item.key = key;
  item.time = time;
  item.value = Measurement{21000000 + time, 50000000};
  item.done = [outcome](IngestOutcome o) { outcome->set_value(o); };
  ingest.Submit(std::move(item));
  if (answer.wait_for(10s) != std::future_status::ready) {
    ADD_FAILURE() << "no outcome within 10 s";
    return IngestOutcome::kUnavailable;  // the promise is kept alive by the writer's copy
  }
  return answer.get();
}

TEST(WriterProblem, SaysWhyUntilAProbeFindsTheDatabaseWritableAgain) {
  TempFolder mountPoint;
  ASSERT_EQ(mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, "size=2m"), 0) << std::strerror(errno);
  {
    std::mutex logMutex;
    std::vector<std::string> log;
    Ingest ingest(mountPoint / "data", [&](const std::string& line) {
      std::lock_guard<std::mutex> lock(logMutex);
      log.push_back(line);
    });
    ASSERT_EQ(Submit(ingest, "/p", 1), IngestOutcome::kStored);
    EXPECT_EQ(ingest.WriteProblem(), std::nullopt);
    {
      std::ofstream filler(mountPoint / "filler", std::ios::binary);
      std::string block(4096, 'x');
      while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
    }
    {
      std::ofstream filler(mountPoint / "filler-small", std::ios::binary);
      while (filler.put('x')) filler.flush();
    }
    std::int64_t time = 2;
    while (time < 5000 && Submit(ingest, "/p", time) == IngestOutcome::kStored) ++time;
    ASSERT_LT(time, 5000) << "the full disk was never noticed";
    std::optional<std::string> problem = ingest.WriteProblem();
    ASSERT_TRUE(problem);
    EXPECT_NE(problem->find("full"), std::string::npos) << *problem;

    std::filesystem::remove(mountPoint / "filler");
    std::filesystem::remove(mountPoint / "filler-small");
    // No reading comes: the writer's own probe clears the problem.
    Clock::time_point deadline = Clock::now() + Ingest::kProbeInterval * 3;
    while (ingest.WriteProblem() && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(ingest.WriteProblem(), std::nullopt);
    EXPECT_EQ(Submit(ingest, "/p", 9999), IngestOutcome::kStored);
  }
  umount2(mountPoint.path().c_str(), MNT_DETACH);
}

TEST(Backup, TakenWhileReadingsArriveIsAWholeDatabaseWithAllCommittedBefore) {
  TempFolder data, copy;
  std::atomic<std::int64_t> committed{0};
  std::atomic<bool> stop{false};
  std::int64_t stationId = 0;
  Store writer(data.path(), Store::Mode::kCreate);
  stationId = writer.StationIdFor("/b");
  std::thread writing([&] {
    for (std::int64_t i = 1; !stop; ++i) {
      Transaction transaction(writer);
      for (int row = 0; row < 50; ++row) writer.InsertReading(stationId, i * 100 + row, Measurement{i, row});
      transaction.Commit();
      committed = i;
    }
  });
  while (committed < 200) std::this_thread::sleep_for(1ms);
  std::int64_t before = committed;
  std::string destination = copy / "station.db";
  {
    Store reader(data.path(), Store::Mode::kReader);
    reader.Backup(destination);
    // A destination that cannot be written is an error, and leaves nothing there.
    EXPECT_THROW(reader.Backup(copy / "missing/station.db"), StoreError);
    EXPECT_FALSE(std::filesystem::exists(copy / "missing"));
  }
  std::int64_t after = committed;
  stop = true;
  writing.join();
  EXPECT_FALSE(std::filesystem::exists(destination + ".partial"));
  EXPECT_EQ(IntegrityCheck(copy.path()), "ok\n");

  Store restored(copy.path(), Store::Mode::kReader);
  auto station = restored.FindStation("/b");
  ASSERT_TRUE(station);
  std::vector<StoredReading> rows = restored.Readings(station->id, 0, INT64_MAX);
  // Whole transactions, every one committed before the backup began, none after it ended.
  ASSERT_EQ(rows.size() % 50, 0u);
  std::int64_t transactions = static_cast<std::int64_t>(rows.size() / 50);
  EXPECT_GE(transactions, before);
  EXPECT_LE(transactions, after);
  for (std::size_t k = 0; k < rows.size(); ++k) {
    std::int64_t i = static_cast<std::int64_t>(k / 50) + 1, row = static_cast<std::int64_t>(k % 50);
    ASSERT_EQ(rows[k].time, i * 100 + row);
  }
  EXPECT_EQ(station->count, static_cast<std::int64_t>(rows.size()));
}

}  // namespace
}  // namespace station::test
