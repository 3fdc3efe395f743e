// The real station on loopback, in a network namespace of its own: every form a report arrives
// in (the bytes built by Dewlark's own request code), keep-alive, every refusal storing nothing,
// the allowed networks, tokens only, slow clients and a thousand at once.

#include <gtest/gtest.h>

#include <poll.h>

#include <set>

#include "outputs/http_request.h"
#include "station_support.h"

namespace station::test {
namespace {

// The client address outside every network the station allows by default (run-isolated adds it).
const char kOutsider[] = "192.0.2.1";

std::string ReportBytes(const std::string& typedAddress, double temperature, double humidity) {
  return BuildReportRequest(SplitReportAddress(typedAddress).path, Reading{temperature, humidity});
}

std::set<std::string> StationKeys(int port) {
  std::set<std::string> keys;
  nlohmann::json list = GetJson(port, "/api/stations");
  for (const auto& s : list["stations"]) keys.insert(s["key"].get<std::string>());
  return keys;
}

long long TotalReadings(int port) {
  long long total = 0;
  nlohmann::json list = GetJson(port, "/api/stations");
  for (const auto& s : list["stations"]) total += s["count"].get<long long>();
  return total;
}

TEST(RequestForms, EveryAddressDewlarkCanHoldReachesItsStation) {
  const struct {
    const char* typed;  // the web address as typed into Dewlark, without its scheme
    double temperature, humidity;
    const char* key;
  } cases[] = {
      {"station.example/cgi-bin/store.cgi", 23.5, 41.25, "/cgi-bin/store.cgi"},
      {"192.0.2.10", -3.75, 88.0, "/"},
      {"station.example/r/3q9XfQ", 21.0, 50.0, "/r/3q9XfQ"},
      {"station.example/store.cgi?id=3", -3.75, 88.0, "/store.cgi?id=3"},
      {"station.example/lab meters/a b", 19.125, 60.5, "/lab meters/a b"},
      {"station.example/\x93\xfa\x96\x7b", 25.0, 30.0, "/%93%FA%96{"},  // code page 932 bytes; 0x7B is "{"
      {"station.example/\xc3\xa9t\xc3\xa9", 5.0, 95.0, "/\xc3\xa9t\xc3\xa9"},
      {"station.example/50%", 0.0, 0.0, "/50%25"},
      {"station.example/a/b?x=1&y=2", 150.0, 105.0, "/a/b?x=1&y=2"},
  };
  TempFolder data;
  StationProcess station(data.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    std::string bytes = ReportBytes(c.typed, c.temperature, c.humidity);
    HttpResult answer = Exchange("127.0.0.1", station.port(), bytes);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.body, "stored\n");
    EXPECT_TRUE(answer.closed);  // HTTP/1.0 without keep-alive: the reply ends with the connection
  }
  nlohmann::json stations = GetJson(station.port(), "/api/stations")["stations"];
  ASSERT_EQ(stations.size(), std::size(cases));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed);
    const nlohmann::json* found = nullptr;
    for (const auto& s : stations) {
      if (s["key"] == c.key) found = &s;
    }
    ASSERT_NE(found, nullptr);
    EXPECT_EQ((*found)["count"], 1);
    EXPECT_DOUBLE_EQ((*found)["latest"]["temperature"].get<double>(), c.temperature);
    EXPECT_DOUBLE_EQ((*found)["latest"]["humidity"].get<double>(), c.humidity);
    // The key, percent-encoded in the query, finds the station's readings.
    auto readings = GetJson(station.port(), "/api/readings?station=" + UrlEncode(c.key));
    ASSERT_EQ(readings["time"].size(), 1u) << readings.dump();
    EXPECT_DOUBLE_EQ(readings["temperature"]["mean"][0].get<double>(), c.temperature);
  }
}

TEST(RequestForms, Http11KeepsTheConnectionForTheNextRequest) {
  TempFolder data;
  StationProcess station(data.path());
  Connection connection("127.0.0.1", station.port());
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(connection.Send("GET /kept?temp=2" + std::to_string(i) + ".5&humid=40 HTTP/1.1\r\nHost: s\r\n\r\n"));
    HttpResult answer = connection.ReadAnswer(10s);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.status, 200);
    EXPECT_FALSE(answer.closed);
  }
  ASSERT_TRUE(connection.Send("GET /api/stations HTTP/1.1\r\nHost: s\r\n\r\n"));
  HttpResult list = connection.ReadAnswer(10s);
  ASSERT_TRUE(list.answered);
  EXPECT_EQ(list.contentType, "application/json");
  auto stations = nlohmann::json::parse(list.body)["stations"];
  ASSERT_EQ(stations.size(), 1u);
  EXPECT_EQ(stations[0]["count"], 3);
  // "Connection: close" is honoured.
  ASSERT_TRUE(connection.Send("GET /healthz HTTP/1.1\r\nHost: s\r\nConnection: close\r\n\r\n"));
  HttpResult last = connection.ReadAnswer(10s);
  EXPECT_EQ(last.status, 200);
  EXPECT_TRUE(last.closed || connection.ClosedWithin(5s));
}

TEST(Refusals, EachIsAnsweredCountedAndStoresNothing) {
  const std::string longTarget = "/x" + std::string(4200, 'a') + "?temp=1&humid=2";
  const std::string hugeTarget = "/x" + std::string(9000, 'a') + "?temp=1&humid=2";
  const struct {
    const char* name;
    std::string bytes;
    std::string source;
    int status;
    const char* reason;
  } cases[] = {
      {"missing humid", "GET /x?temp=1 HTTP/1.0\r\n\r\n", "", 400, "missing_value"},
      {"repeated temp", "GET /x?temp=1&temp=2&humid=3 HTTP/1.0\r\n\r\n", "", 400, "repeated_value"},
      {"not a number", "GET /x?temp=warm&humid=3 HTTP/1.0\r\n\r\n", "", 400, "not_a_number"},
      {"nan", "GET /x?temp=nan&humid=3 HTTP/1.0\r\n\r\n", "", 400, "not_a_number"},
      {"infinite", "GET /x?temp=1&humid=inf HTTP/1.0\r\n\r\n", "", 400, "not_a_number"},
      {"too hot", "GET /x?temp=150.5&humid=3 HTTP/1.0\r\n\r\n", "", 400, "out_of_range"},
      {"too wet", "GET /x?temp=1&humid=105.000001 HTTP/1.0\r\n\r\n", "", 400, "out_of_range"},
      {"another parameter", "GET /x?temp=1&humid=2&id=4 HTTP/1.0\r\n\r\n", "", 400, "unexpected_parameter"},
      {"not a path", "GET x?temp=1&humid=2 HTTP/1.0\r\n\r\n", "", 400, "bad_target"},
      {"not HTTP", "HELLO\r\n\r\n", "", 400, "bad_request"},
      {"outside the networks", "GET /x?temp=1&humid=2 HTTP/1.0\r\n\r\n", kOutsider, 403, "forbidden_network"},
      {"POST", "POST /x?temp=1&humid=2 HTTP/1.0\r\nContent-Length: 0\r\n\r\n", "", 405, "method_not_allowed"},
      {"PUT with a body", "PUT /x?temp=1&humid=2 HTTP/1.1\r\nHost: s\r\nContent-Length: 4\r\n\r\nabcd", "", 405,
       "method_not_allowed"},
      {"target over 4 KiB", "GET " + longTarget + " HTTP/1.0\r\n\r\n", "", 414, "target_too_long"},
      {"request line over 8 KiB", "GET " + hugeTarget + " HTTP/1.0\r\n\r\n", "", 414, "target_too_long"},
      {"headers over 8 KiB", "GET /x?temp=1&humid=2 HTTP/1.0\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n", "", 431,
       "headers_too_large"},
      {"many headers over 8 KiB",
       "GET /x?temp=1&humid=2 HTTP/1.1\r\n" +
           [] {
             std::string h;
             for (int i = 0; i < 300; ++i) h += "X-" + std::to_string(i) + ": 0123456789012345678901234\r\n";
             return h;
           }() +
           "\r\n",
       "", 431, "headers_too_large"},
  };
  TempFolder data;
  StationProcess station(data.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult answer = Exchange("127.0.0.1", station.port(), c.bytes, 10s, c.source);
    ASSERT_TRUE(answer.answered);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_TRUE(station.WaitForLog(std::to_string(c.status) + " " + c.reason, 5s)) << station.Log();
  }
  EXPECT_TRUE(StationKeys(station.port()).empty());  // not even a station was made
  std::string metrics = Get(station.port(), "/metrics").body;
  for (const auto& c : cases) {
    std::string counted = std::string("dewlark_station_answers_total{code=\"") + std::to_string(c.status) +
                          "\",reason=\"" + c.reason + "\"} ";
    std::size_t at = metrics.find(counted);
    ASSERT_NE(at, std::string::npos) << counted;
    EXPECT_NE(metrics.compare(at + counted.size(), 2, "0\n"), 0) << counted;
  }
  // The data routes are refused outside the networks as well.
  HttpResult list = Exchange("127.0.0.1", station.port(), "GET /api/stations HTTP/1.0\r\n\r\n", 10s, kOutsider);
  EXPECT_EQ(list.status, 403);
  EXPECT_EQ(Get(station.port(), "/nothing/here").status, 404);
}

TEST(Networks, AllowAddsANetwork) {
  TempFolder data;
  StationProcess station(data.path(), {{"--allow", "192.0.2.0/24"}, true, {}});
  HttpResult answer =
      Exchange("127.0.0.1", station.port(), "GET /outside?temp=1&humid=2 HTTP/1.0\r\n\r\n", 10s, kOutsider);
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(TotalReadings(station.port()), 1);
  // A network with host bits set is refused at start rather than allowing something unmeant.
  CommandResult wrong =
      RunStation({"serve", "--data", data.path(), "--listen", "127.0.0.1:0", "--allow", "192.0.2.1/8"});
  EXPECT_EQ(wrong.exitCode, 2);
}

TEST(TokensOnly, OnlyPathsMadeByAddAreStations) {
  TempFolder data;
  CommandResult added = RunStation({"add", "--data", data.path(), "Lab"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  std::string key = added.out.substr(0, added.out.find('\n'));
  ASSERT_EQ(key.rfind("/r/", 0), 0u);
  EXPECT_EQ(key.size(), 3u + 22u);
  StationProcess station(data.path(), {{"--tokens-only"}, true, {}});
  EXPECT_EQ(Get(station.port(), "/r/guessed?temp=1&humid=2").status, 404);
  EXPECT_EQ(Get(station.port(), "/cgi-bin/store.cgi?temp=1&humid=2").status, 404);
  EXPECT_EQ(Get(station.port(), key + "x?temp=1&humid=2").status, 404);
  EXPECT_EQ(Get(station.port(), key + "?temp=1&humid=2").status, 200);
  EXPECT_TRUE(station.WaitForLog("404 unknown_station", 5s));
  EXPECT_EQ(StationKeys(station.port()), std::set<std::string>{key});
  EXPECT_EQ(TotalReadings(station.port()), 1);
}

TEST(SlowClients, AreCutOffAndHoldNobodyBack) {
  TempFolder data;
  StationProcess station(data.path());
  Connection idle("127.0.0.1", station.port());
  Connection drip("127.0.0.1", station.port());
  auto started = Clock::now();
  std::string request = "GET /drip?temp=1&humid=2 HTTP/1.0\r\n\r\n";
  // Meanwhile others are served at once.
  for (int i = 0; i < 5; ++i) {
    auto before = Clock::now();
    EXPECT_EQ(Get(station.port(), "/other?temp=1&humid=" + std::to_string(i)).status, 200);
    EXPECT_LT(Clock::now() - before, 2s);
  }
  // One byte each 400 ms would take 15 s for the whole header: more than the 10 s allowed.
  bool dripCut = false;
  for (std::size_t i = 0; i < request.size() - 2 && !dripCut; ++i) {
    if (!drip.Send(request.substr(i, 1)))
      dripCut = true;
    else
      dripCut = drip.ClosedWithin(400ms);
  }
  auto dripTime = Clock::now() - started;
  EXPECT_TRUE(dripCut);
  EXPECT_GT(dripTime, 9s);
  EXPECT_LT(dripTime, 13s);
  EXPECT_TRUE(idle.ClosedWithin(3s));
  EXPECT_GT(Clock::now() - started, 9s);
  EXPECT_TRUE(station.WaitForLog("408 timeout", 5s));
  EXPECT_EQ(TotalReadings(station.port()), 5);  // the drip's report was never whole: not stored
}

TEST(ManyClients, AThousandAtOnceAreAllAnsweredAndStored) {
  TempFolder data;
  StationProcess station(data.path());
  constexpr int kClients = 1000;
  std::vector<std::unique_ptr<Connection>> connections;
  for (int i = 0; i < kClients; ++i) {
    connections.push_back(std::make_unique<Connection>("127.0.0.1", station.port()));
    ASSERT_GE(connections.back()->fd(), 0) << i;
  }
  // Every client sends before any reads: all are inside the station at once.
  for (int i = 0; i < kClients; ++i) {
    std::string value = std::to_string(i / 10) + "." + std::to_string(i % 10);
    ASSERT_TRUE(connections[i]->Send("GET /crowd?temp=" + value + "&humid=50 HTTP/1.0\r\n\r\n"));
  }
  auto end = Clock::now() + 60s;
  int ok = 0;
  for (auto& c : connections) {
    HttpResult answer = c->ReadAnswer(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()));
    if (answer.answered && answer.status == 200) ++ok;
  }
  EXPECT_EQ(ok, kClients);
  EXPECT_EQ(TotalReadings(station.port()), kClients);
  // Grouped commits: far fewer commits than readings.
  std::string metrics = Get(station.port(), "/metrics").body;
  std::size_t at = metrics.find("\ndewlark_station_commits_total ");
  ASSERT_NE(at, std::string::npos);
  long long commits = std::stoll(metrics.substr(at + 31));
  EXPECT_LT(commits, kClients);
  EXPECT_GT(commits, 0);
}

TEST(ManyClients, PastTheConnectionLimitNewOnesWaitForAFreeSlot) {
  TempFolder data;
  StationProcess station(data.path());
  // 1,024 clients that say nothing hold every slot (each for up to the 10 s header deadline).
  std::vector<std::unique_ptr<Connection>> silent;
  for (int i = 0; i < 1024; ++i) {
    silent.push_back(std::make_unique<Connection>("127.0.0.1", station.port()));
    ASSERT_GE(silent.back()->fd(), 0) << i;
  }
  std::this_thread::sleep_for(500ms);  // all of them accepted by now
  // One more is connected by the kernel but waits in the listen queue: no answer yet.
  Connection waiting("127.0.0.1", station.port());
  ASSERT_TRUE(waiting.Send("GET /queued?temp=1&humid=2 HTTP/1.0\r\n\r\n"));
  HttpResult early = waiting.ReadAnswer(1500ms);
  EXPECT_FALSE(early.answered);
  // A slot frees: the waiting one is served at once, long before the silent ones time out.
  auto freed = Clock::now();
  silent.pop_back();
  HttpResult answer = waiting.ReadAnswer(5s);
  EXPECT_TRUE(answer.answered);
  EXPECT_EQ(answer.status, 200);
  EXPECT_LT(Clock::now() - freed, 3s);
}

}  // namespace
}  // namespace station::test
