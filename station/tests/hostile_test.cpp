// The station under hostile clients, in a network namespace of its own (run-isolated gives lo the
// outside addresses): requests that once ended or hung it, connections held or dripped to keep
// others out, a reader hunting for the right to report, HEAD from a link checker, and a flood of
// identical refusals in the log. Loads the machine: run alone.

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>
#include <set>
#include <sstream>

#include "station_support.h"

namespace station::test {
namespace {

// A network that --allow opens in these tests, one of its addresses, and an address outside
// every network the station allows here (all three on lo, from run-isolated).
const char kAllowedNetwork[] = "198.51.100.0/24";
const char kAllowedNeighbour[] = "198.51.100.7";
const char kOutsider[] = "203.0.113.5";

nlohmann::json Stations(int port, const std::string& source = "") {
  HttpResult list = Get(port, "/api/stations", 10s, source);
  if (list.status != 200) throw std::runtime_error("/api/stations: " + std::to_string(list.status));
  return nlohmann::json::parse(list.body)["stations"];
}

long long TotalReadings(int port) {
  long long total = 0;
  const nlohmann::json stations = Stations(port);
  for (const auto& s : stations) total += s["count"].get<long long>();
  return total;
}

// The readings in an answer of /api/readings: the sum of its cells' counts.
long long ReadingsIn(const std::string& body) {
  long long total = 0;
  const nlohmann::json answer = nlohmann::json::parse(body);
  for (const auto& count : answer["count"]) total += count.get<long long>();
  return total;
}

std::size_t LinesHolding(const std::string& log, const std::string& text) {
  std::istringstream lines(log);
  std::size_t count = 0;
  for (std::string line; std::getline(lines, line);) count += line.find(text) != std::string::npos;
  return count;
}

TEST(HostileRequests, NoneEndsOrHangsTheStation) {
  TempFolder data;
  StationProcess station(data.path());
  ASSERT_EQ(Get(station.port(), "/hostile?temp=21.5&humid=40").status, 200);
  nlohmann::json stations = Stations(station.port());
  ASSERT_EQ(stations.size(), 1u);
  const std::string s = "station=" + UrlEncode(stations[0]["id"].get<std::string>());
  const std::string at = UrlEncode(stations[0]["first"].get<std::string>());
  const std::string aboveNameLimit(300, 'A');
  const struct {
    const char* name;
    std::string target;
    int status;
    int readings;  // in the answer of /api/readings (-1: not counted)
  } cases[] = {
      {"a folder of the zone database", "/api/readings.csv?" + s + "&timezone=Europe", 400, -1},
      {"a zone file's folder, nested", "/api/readings.csv?" + s + "&timezone=America/Argentina", 400, -1},
      {"a file that is no zone", "/api/readings.csv?" + s + "&timezone=zone1970.tab", 400, -1},
      {"a zone name over 255 bytes", "/api/readings.csv?" + s + "&timezone=" + aboveNameLimit, 400, -1},
      {"across 1970, one point", "/api/readings?" + s + "&from=1969-12-31T23:59:59Z&to=1970-01-01T00:00:00Z&points=1",
       200, 0},
      {"across 1970, 10000 points",
       "/api/readings?" + s + "&from=1969-12-31T23:59:59Z&to=1970-01-01T00:00:00Z&points=10000", 200, 0},
      {"across 1970, exported", "/api/readings.csv?" + s + "&from=1969-12-31T23:59:59Z&to=1970-01-01T00:00:00Z", 200,
       -1},
      {"year 1, one point", "/api/readings?" + s + "&from=0001-01-01T00:00:00Z&to=0001-12-31T23:59:59Z&points=1", 200,
       0},
      {"year 1, 10000 points", "/api/readings?" + s + "&from=0001-01-01T00:00:00Z&to=0001-12-31T23:59:59Z&points=10000",
       200, 0},
      {"year 9999, one point", "/api/readings?" + s + "&from=9999-01-01T00:00:00Z&to=9999-12-31T23:59:59Z&points=1",
       200, 0},
      {"year 9999, 10000 points",
       "/api/readings?" + s + "&from=9999-01-01T00:00:00Z&to=9999-12-31T23:59:59Z&points=10000", 200, 0},
      {"year 1 to 9999, one point",
       "/api/readings?" + s + "&from=0001-01-01T00:00:00Z&to=9999-12-31T23:59:59Z&points=1", 200, 1},
      {"year 1 to 9999, 10000 points",
       "/api/readings?" + s + "&from=0001-01-01T00:00:00Z&to=9999-12-31T23:59:59Z&points=10000", 200, 1},
      {"year 1 to 9999, exported in a zone",
       "/api/readings.csv?" + s + "&from=0001-01-01T00:00:00Z&to=9999-12-31T23:59:59Z&timezone=Europe/Berlin", 200, -1},
      {"one second, one point", "/api/readings?" + s + "&from=2026-06-01T12:00:00Z&to=2026-06-01T12:00:01Z&points=1",
       200, 0},
      {"one second, 10000 points",
       "/api/readings?" + s + "&from=2026-06-01T12:00:00Z&to=2026-06-01T12:00:01Z&points=10000", 200, 0},
      {"the reading's own second, 10000 points", "/api/readings?" + s + "&from=" + at + "&to=" + at + "&points=10000",
       200, 1},
      {"points past the limit", "/api/readings?" + s + "&points=10001", 400, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A planner that loops, or a route that ends the process, shows here within seconds.
    HttpResult answer = Get(station.port(), c.target, 5s);
    ASSERT_TRUE(answer.answered) << "no answer within 5 s";
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.readings >= 0 && answer.status == 200) {
      EXPECT_EQ(ReadingsIn(answer.body), c.readings) << answer.body;
    }
  }
  HttpResult health = Get(station.port(), "/healthz", 5s);
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");
  EXPECT_EQ(Get(station.port(), "/hostile?temp=22.5&humid=41", 5s).status, 200);
  EXPECT_EQ(TotalReadings(station.port()), 2);
  EXPECT_EQ(station.Stop(5s), 0) << station.Log();  // alive, and nothing keeps it from a clean stop
}

// Reports sent one at a time from 127.0.0.1, as a meter sends them; each must be answered 200
// within 1 s (the probe's own deadline).
constexpr std::size_t kProbes = 400;
std::vector<ReportOutcome> Probe(int port, const std::string& path) {
  ReportLoad probe(
      {.port = port, .path = path, .clients = 1, .limit = static_cast<int>(kProbes), .pause = 5ms, .deadline = 1000ms});
  EXPECT_TRUE(probe.WaitUntilDone(60s));
  return probe.Stop();
}

TEST(HeldConnections, NeitherHeldNorDrippingClientsKeepAReportWaiting) {
  // The database on a filesystem in memory (this namespace's own mount): what is compared is the
  // station's handling of connections, not the disk's commits, which other work on the machine
  // makes wander by milliseconds.
  TempFolder data;
  ASSERT_EQ(mount("tmpfs", data.path().c_str(), "tmpfs", 0, "size=64m"), 0) << std::strerror(errno);
  StationProcess station(data.path(), {{"--allow", kAllowedNetwork}, true, {}});
  const struct {
    const char* name;
    ConnectionLoad::Kind kind;
    int connections;
    const char* source;
  } loads[] = {
      {"1,100 keep-alive connections from outside the allowed networks", ConnectionLoad::Kind::kHeld, 1100, kOutsider},
      {"1,500 connections dripping a byte a second from one allowed address", ConnectionLoad::Kind::kDrip, 1500,
       kAllowedNeighbour},
  };
  for (const auto& l : loads) {
    SCOPED_TRACE(l.name);
    // The idle station's figure just before, so that the machine's other work weighs on both alike.
    LatencySummary idle = Summarize(Probe(station.port(), "/idle"));
    ASSERT_EQ(idle.count, kProbes);
    ConnectionLoad load({l.kind, "127.0.0.1", station.port(), l.source, l.connections, 1000ms});
    std::this_thread::sleep_for(2s);  // every connection tried; the refused ones come back each second
    std::vector<ReportOutcome> outcomes = Probe(station.port(), "/beside");
    for (const auto& o : outcomes) {
      EXPECT_TRUE(o.answered && o.status == 200) << "report " << o.number << ": status " << o.status << " after "
                                                 << std::chrono::duration<double>(o.latency).count() << " s";
      EXPECT_LT(o.latency, 1s);
    }
    LatencySummary loaded = Summarize(outcomes);
    EXPECT_EQ(loaded.count, kProbes);
    EXPECT_LE(loaded.medianMs, 2 * idle.medianMs) << "idle median " << idle.medianMs << " ms";
    std::printf("[ measured ] %s: median %.3f ms (idle %.3f ms), p99 %.3f ms, max %.3f ms\n", l.name, loaded.medianMs,
                idle.medianMs, loaded.p99Ms, loaded.maxMs);
    ConnectionLoad::Counts counts = load.counts();
    EXPECT_GE(counts.connected, static_cast<std::uint64_t>(l.connections));  // the load did reach the station
    if (l.kind == ConnectionLoad::Kind::kHeld) {
      // Refused at accept: closed at once, without a 403 to read.
      EXPECT_EQ(counts.answers, 0u);
      EXPECT_EQ(load.OpenFor(1s), 0);
      EXPECT_GE(counts.closedByStation, static_cast<std::uint64_t>(l.connections));
    } else {
      // One address holds a bounded share; the others were closed.
      int held = load.OpenFor(1s);
      EXPECT_GE(held, 1);
      EXPECT_LE(held, 64);
      EXPECT_GE(counts.closedByStation, static_cast<std::uint64_t>(l.connections - 64));
    }
  }
  EXPECT_EQ(station.Stop(10s), 0) << station.Log();
  umount2(data.path().c_str(), MNT_DETACH);
}

// Every string value of a JSON document: all that a reader could learn from it.
void CollectStrings(const nlohmann::json& value, std::set<std::string>& into) {
  if (value.is_string()) into.insert(value.get<std::string>());
  if (value.is_structured()) {
    for (const auto& item : value) CollectStrings(item, into);
  }
}

TEST(Tokens, AReaderOfEveryRouteNeverLearnsTheRightToReport) {
  TempFolder data;
  const std::string before = "/reported/before";  // a station that reported before tokens only
  {
    StationProcess open(data.path());
    ASSERT_EQ(Get(open.port(), before + "?temp=20.5&humid=50").status, 200);
    ASSERT_EQ(open.Stop(), 0);
  }
  CommandResult added = RunStation({"add", "--data", data.path(), "Lab"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  const std::string key = added.out.substr(0, added.out.find('\n'));
  ASSERT_EQ(key.rfind("/r/", 0), 0u) << added.out;
  const std::string token = key.substr(3);
  // The reader's network may report as well: only the token keeps it from it.
  StationProcess station(data.path(), {{"--tokens-only", "--allow", "203.0.113.0/24"}, true, {}});
  ASSERT_EQ(Get(station.port(), key + "?temp=21.5&humid=40").status, 200);

  std::set<std::string> learned;
  auto read = [&](const std::string& target) {
    SCOPED_TRACE(target);
    HttpResult answer = Get(station.port(), target, 10s, kOutsider);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body.find(token), std::string::npos) << answer.body;
    for (const auto& [field, value] : answer.headers) EXPECT_EQ(value.find(token), std::string::npos) << field;
    return answer;
  };
  nlohmann::json stations = nlohmann::json::parse(read("/api/stations").body)["stations"];
  ASSERT_EQ(stations.size(), 2u) << stations.dump();
  CollectStrings(stations, learned);
  std::string metrics = read("/metrics").body;
  for (const auto& s : stations) {
    const std::string id = s["id"].get<std::string>();
    SCOPED_TRACE(id);
    // The reader does read each station's data by its public id.
    HttpResult readings = read("/api/readings?station=" + UrlEncode(id));
    if (readings.status == 200) {
      EXPECT_EQ(ReadingsIn(readings.body), s["count"].get<long long>());
    }
    CollectStrings(nlohmann::json::parse(readings.body, nullptr, false), learned);
    EXPECT_EQ(LinesHolding(read("/api/readings.csv?station=" + UrlEncode(id)).body, ","), 1u);
    read("/station/" + UrlEncode(id));
    EXPECT_NE(metrics.find("station=\"" + id + "\""), std::string::npos) << metrics;
  }
  for (const char* page : {"/", "/healthz", "/assets/common.js", "/assets/overview.js", "/assets/station-page.js",
                           "/assets/station.css"}) {
    read(page);
  }
  // The report path is no name for reading either: it is refused like any unknown station.
  EXPECT_EQ(Get(station.port(), "/api/readings?station=" + UrlEncode(key), 10s, kOutsider).status, 404);

  // Forged reports to every path the reader could make of what it read: none is taken.
  const long long readings = TotalReadings(station.port());
  std::set<std::string> forged{before, "/r/" + before.substr(1)};
  for (const auto& text : learned) {
    if (text.empty()) continue;
    if (text[0] == '/') forged.insert(text);
    forged.insert("/" + UrlEncode(text));
    forged.insert("/r/" + UrlEncode(text));
  }
  for (const auto& path : forged) {
    SCOPED_TRACE(path);
    EXPECT_EQ(Get(station.port(), path + "?temp=99.5&humid=10", 10s, kOutsider).status, 404);
  }
  // The station that reported before the flag is no exception, not even from loopback.
  EXPECT_EQ(Get(station.port(), before + "?temp=99.5&humid=10").status, 404);
  EXPECT_EQ(TotalReadings(station.port()), readings);
  EXPECT_EQ(Stations(station.port()).size(), 2u);
  EXPECT_EQ(station.Log().find(token), std::string::npos) << station.Log();
}

TEST(Head, ToAReportPathStoresNothingAndToThePageAnswersAsGetWould) {
  TempFolder data;
  MakeDatabase(data.path());
  CommandResult added = RunStation({"add", "--data", data.path(), "Lab"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  const std::string key = added.out.substr(0, added.out.find('\n'));
  StationProcess station(data.path());
  // A link checker's HEAD to a report path made by add, and to one that would make a station.
  for (const std::string& target : {key + "?temp=1&humid=2", std::string("/checked/link?temp=1&humid=2")}) {
    SCOPED_TRACE(target);
    Connection connection("127.0.0.1", station.port());
    ASSERT_TRUE(connection.Send("HEAD " + target + " HTTP/1.1\r\nHost: station\r\n\r\n"));
    HttpResult answer = connection.ReadAnswer(5s, true);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.status, 405);
    EXPECT_EQ(answer.Header("Allow"), "GET");
  }
  nlohmann::json stations = Stations(station.port());
  ASSERT_EQ(stations.size(), 1u) << stations.dump();
  EXPECT_EQ(stations[0]["count"], 0);

  // HEAD to the page and the API: GET's headers without the body, then a clean GET on the same
  // connection (a body sent after HEAD would be read as the next answer's start).
  Connection connection("127.0.0.1", station.port());
  for (const char* target : {"/", "/api/stations"}) {
    SCOPED_TRACE(target);
    HttpResult whole = Get(station.port(), target);
    ASSERT_TRUE(connection.Send(std::string("HEAD ") + target + " HTTP/1.1\r\nHost: station\r\n\r\n"));
    HttpResult head = connection.ReadAnswer(5s, true);
    ASSERT_TRUE(head.answered);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.contentType, whole.contentType);
    EXPECT_EQ(head.Header("Content-Length"), std::to_string(whole.body.size()));
    EXPECT_TRUE(head.body.empty());
    ASSERT_TRUE(connection.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: station\r\n\r\n"));
    HttpResult get = connection.ReadAnswer(5s);
    ASSERT_TRUE(get.answered);
    EXPECT_EQ(get.status, 200);
    EXPECT_EQ(get.body.size(), whole.body.size());
  }
}

// True when a line that names `text` holds a count from `low` to `high` (no port, time or
// address part is in that range here).
bool CountBeside(const std::string& log, const std::string& text, long long low, long long high) {
  std::istringstream lines(log);
  const std::regex number("\\b[0-9]+\\b");
  for (std::string line; std::getline(lines, line);) {
    if (line.find(text) == std::string::npos) continue;
    for (std::sregex_iterator it(line.begin(), line.end(), number), end; it != end; ++it) {
      long long n = std::stoll(it->str());
      if (n >= low && n <= high) return true;
    }
  }
  return false;
}

TEST(RefusalLog, FiveHundredIdenticalRefusalsAreAFewLinesWithACount) {
  TempFolder data;
  StationProcess station(data.path());
  constexpr int kRefusals = 500;
  for (int i = 0; i < kRefusals; ++i) {
    ASSERT_EQ(Get(station.port(), "/x?temp=warm&humid=3", 5s).status, 400) << i;
    // Refused at accept: closed without a word.
    EXPECT_FALSE(
        Exchange("127.0.0.1", station.port(), "GET /x?temp=1&humid=2 HTTP/1.0\r\n\r\n", 5s, kOutsider).answered);
  }
  std::string metrics = Get(station.port(), "/metrics").body;
  EXPECT_NE(metrics.find("dewlark_station_answers_total{code=\"400\",reason=\"not_a_number\"} 500\n"),
            std::string::npos)
      << metrics;
  // Within the minute: the first of each, not a line each.
  EXPECT_TRUE(station.WaitForLog("not_a_number", 5s)) << station.Log();
  std::this_thread::sleep_for(1s);
  EXPECT_LE(LinesHolding(station.Log(), "not_a_number"), 3u) << station.Log();
  EXPECT_LE(LinesHolding(station.Log(), kOutsider), 3u) << station.Log();
  // The count of those held back is written when their minute is over, or at the stop.
  ASSERT_EQ(station.Stop(10s), 0);
  std::string log = station.Log();
  EXPECT_TRUE(CountBeside(log, "not_a_number", kRefusals - 1, kRefusals)) << log;
  EXPECT_TRUE(CountBeside(log, kOutsider, kRefusals - 1, kRefusals)) << log;
  EXPECT_LE(LinesHolding(log, "not_a_number"), 5u) << log;
  EXPECT_LE(LinesHolding(log, kOutsider), 5u) << log;
}

}  // namespace
}  // namespace station::test
