// The real station on loopback, in a network namespace of its own: every form a report arrives
// in (the bytes built by Dewlark's own request code), keep-alive, HEAD, every refusal storing
// nothing, who may report and who may read, a trusted proxy, tokens only, slow and greedy
// clients and a thousand at once; and the server in this process, where a route can be made to
// throw, with the pieces it decides by (networks, forwarded addresses, the refusal log).

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <stdexcept>

#include "outputs/http_request.h"
#include "server/http_server.h"
#include "server/networks.h"
#include "server/refusal_log.h"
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
    int status;
    const char* reason;
  } cases[] = {
      {"missing humid", "GET /x?temp=1 HTTP/1.0\r\n\r\n", 400, "missing_value"},
      {"repeated temp", "GET /x?temp=1&temp=2&humid=3 HTTP/1.0\r\n\r\n", 400, "repeated_value"},
      {"not a number", "GET /x?temp=warm&humid=3 HTTP/1.0\r\n\r\n", 400, "not_a_number"},
      {"nan", "GET /x?temp=nan&humid=3 HTTP/1.0\r\n\r\n", 400, "not_a_number"},
      {"infinite", "GET /x?temp=1&humid=inf HTTP/1.0\r\n\r\n", 400, "not_a_number"},
      {"too hot", "GET /x?temp=150.5&humid=3 HTTP/1.0\r\n\r\n", 400, "out_of_range"},
      {"too wet", "GET /x?temp=1&humid=105.000001 HTTP/1.0\r\n\r\n", 400, "out_of_range"},
      {"another parameter", "GET /x?temp=1&humid=2&id=4 HTTP/1.0\r\n\r\n", 400, "unexpected_parameter"},
      {"not a path", "GET x?temp=1&humid=2 HTTP/1.0\r\n\r\n", 400, "bad_target"},
      {"not HTTP", "HELLO\r\n\r\n", 400, "bad_request"},
      {"POST", "POST /x?temp=1&humid=2 HTTP/1.0\r\nContent-Length: 0\r\n\r\n", 405, "method_not_allowed"},
      {"PUT with a body", "PUT /x?temp=1&humid=2 HTTP/1.1\r\nHost: s\r\nContent-Length: 4\r\n\r\nabcd", 405,
       "method_not_allowed"},
      {"target over 4 KiB", "GET " + longTarget + " HTTP/1.0\r\n\r\n", 414, "target_too_long"},
      {"request line over 8 KiB", "GET " + hugeTarget + " HTTP/1.0\r\n\r\n", 414, "target_too_long"},
      {"headers over 8 KiB", "GET /x?temp=1&humid=2 HTTP/1.0\r\nX-Big: " + std::string(9000, 'b') + "\r\n\r\n", 431,
       "headers_too_large"},
      {"many headers over 8 KiB",
       "GET /x?temp=1&humid=2 HTTP/1.1\r\n" +
           [] {
             std::string h;
             for (int i = 0; i < 300; ++i) h += "X-" + std::to_string(i) + ": 0123456789012345678901234\r\n";
             return h;
           }() +
           "\r\n",
       431, "headers_too_large"},
  };
  TempFolder data;
  StationProcess station(data.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HttpResult answer = Exchange("127.0.0.1", station.port(), c.bytes, 10s);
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
  MakeDatabase(data.path());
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
  // The one station is add's, listed by its name and without its key.
  nlohmann::json list = GetJson(station.port(), "/api/stations");
  ASSERT_EQ(list["stations"].size(), 1u);
  EXPECT_EQ(list["stations"][0]["name"], "Lab");
  EXPECT_FALSE(list["stations"][0].contains("key"));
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
  // One byte each 400 ms would take 15 s for the whole header: more than the 10 s allowed. The
  // header's deadline is answered with a 408 before the connection is closed.
  HttpResult cut;
  for (std::size_t i = 0; i < request.size() - 2 && !cut.answered && !cut.closed; ++i) {
    if (!drip.Send(request.substr(i, 1))) break;
    cut = drip.ReadAnswer(400ms);
  }
  auto dripTime = Clock::now() - started;
  EXPECT_TRUE(cut.answered);
  EXPECT_EQ(cut.status, 408);
  EXPECT_TRUE(cut.closed || drip.ClosedWithin(5s));
  EXPECT_GT(dripTime, 9s);
  EXPECT_LT(dripTime, 13s);
  // The silent one was closed at its idle timeout, long before.
  EXPECT_TRUE(idle.ClosedWithin(1s));
  EXPECT_TRUE(station.WaitForLog("408 timeout", 5s));
  EXPECT_EQ(TotalReadings(station.port()), 5);  // the drip's report was never whole: not stored
}

// Clients many enough to need more than one address's share of connections come from several
// loopback addresses (all of 127.0.0.0/8 is this host's), 32 from each.
std::string ShareOfLoopback(int client) {
  return "127.0.1." + std::to_string(1 + client / 32);
}

TEST(ManyClients, AThousandAtOnceAreAllAnsweredAndStored) {
  TempFolder data;
  StationProcess station(data.path());
  constexpr int kClients = 1000;
  std::vector<std::unique_ptr<Connection>> connections;
  for (int i = 0; i < kClients; ++i) {
    connections.push_back(std::make_unique<Connection>("127.0.0.1", station.port(), ShareOfLoopback(i)));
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
  // 1,024 clients that say nothing hold every slot (each for up to the 5 s idle timeout).
  std::vector<std::unique_ptr<Connection>> silent;
  for (int i = 0; i < 1024; ++i) {
    silent.push_back(std::make_unique<Connection>("127.0.0.1", station.port(), ShareOfLoopback(i)));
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

TEST(Stop, AReportIsAnsweredOnlyWhenStoredAndNoneReadAfterTheStopIsKept) {
  TempFolder data;
  constexpr int kClients = 40;
  std::vector<int> statuses(kClients, -1);
  {
    StationProcess station(data.path());
    std::vector<std::unique_ptr<Connection>> kept;
    for (int i = 0; i < kClients; ++i) {
      kept.push_back(std::make_unique<Connection>("127.0.0.1", station.port()));
      ASSERT_TRUE(kept.back()->Send("GET /healthz HTTP/1.1\r\nHost: s\r\n\r\n"));
      ASSERT_EQ(kept.back()->ReadAnswer(10s).status, 200);
    }
    // The reports go out while the stop begins: each is either answered after its commit or not
    // answered at all, so that its sender keeps it.
    int exitCode = -2;
    std::thread stopper([&] { exitCode = station.Stop(20s); });
    for (int i = 0; i < kClients; ++i) {
      kept[i]->Send("GET /stop-" + std::to_string(i) + "?temp=1&humid=2 HTTP/1.1\r\nHost: s\r\n\r\n");
      std::this_thread::sleep_for(1ms);
    }
    for (int i = 0; i < kClients; ++i) {
      HttpResult answer = kept[i]->ReadAnswer(10s);
      statuses[i] = answer.answered ? answer.status : 0;
    }
    stopper.join();
    EXPECT_EQ(exitCode, 0) << station.Log();
  }
  StationProcess restarted(data.path());
  std::set<std::string> stored = StationKeys(restarted.port());
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    std::string key = "/stop-" + std::to_string(i);
    if (statuses[i] == 200) {
      EXPECT_EQ(stored.count(key), 1u);
    } else {
      EXPECT_EQ(statuses[i], 0);  // closed without an answer
      EXPECT_EQ(stored.count(key), 0u);
    }
  }
}

// The processes that hold a file under `folder` open, as "PID NAME", from /proc.
std::vector<std::string> HoldersOf(const std::string& folder) {
  std::vector<std::string> holders;
  std::error_code ignored;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ignored)) {
    const std::string pid = process.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", ignored)) {
      std::string target = std::filesystem::read_symlink(fd.path(), ignored).string();
      if (target.rfind(folder + "/", 0) == 0) {
        std::ifstream comm(process.path() / "comm");
        std::string name;
        std::getline(comm, name);
        holders.push_back(pid + " " + name);
        break;
      }
    }
  }
  return holders;
}

// Whether stopped or killed, nothing of the station is left once its end has been seen: no
// process holds its data folder, nothing listens on its port. (The Windows build runs in Wine's
// processes, which its launcher ends.)
TEST(Stop, NeitherAStopNorAKillLeavesAProcessOfTheStation) {
  for (bool killed : {false, true}) {
    SCOPED_TRACE(killed ? "killed" : "stopped");
    TempFolder data;
    StationProcess station(data.path());
    int port = station.port();
    ASSERT_EQ(Get(port, "/held?temp=1&humid=2").status, 200);
    ASSERT_FALSE(HoldersOf(data.path()).empty()) << "the database is open while the station serves";
    if (killed) {
      station.Kill();
    } else {
      EXPECT_EQ(station.Stop(), 0) << station.Log();
    }
    EXPECT_EQ(HoldersOf(data.path()), std::vector<std::string>{});
    Connection after("127.0.0.1", port);
    EXPECT_LT(after.fd(), 0) << "something still listens on " << port;
  }
}

// The header of one answer read off the socket, and nothing past it: what HEAD is answered with.
std::optional<std::string> ReadHeaderOnly(int fd, std::chrono::milliseconds deadline) {
  auto end = Clock::now() + deadline;
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char peek[16384];
    ssize_t n = recv(fd, peek, sizeof peek, MSG_PEEK);
    if (n <= 0) return std::nullopt;
    std::string seen(peek, static_cast<std::size_t>(n));
    std::size_t blank = seen.find("\r\n\r\n");
    if (blank == std::string::npos) continue;
    std::string header(blank + 4, '\0');
    if (recv(fd, header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) return std::nullopt;
    return header;
  }
  return std::nullopt;
}

// True when no byte arrives within `wait`.
bool NothingMoreWithin(int fd, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(wait.count())) == 0;
}

TEST(Head, IsAnsweredAsGetWithoutABodyAndNeverStores) {
  TempFolder data;
  StationProcess station(data.path());
  ASSERT_EQ(Get(station.port(), "/kept?temp=20&humid=40").status, 200);
  Connection connection("127.0.0.1", station.port());
  const struct {
    const char* target;
    int headStatus;
    const char* header;  // one that HEAD's answer must hold
    int getStatus;
  } cases[] = {
      {"/api/stations", 200, "Content-Type: application/json", 200},
      {"/", 200, "Content-Type: text/html", 200},
      {"/kept?temp=21&humid=41", 405, "Allow: GET\r\n", 200},
      {"/new?temp=21&humid=41", 405, "Allow: GET\r\n", 200},
      {"/new?temp=warm", 405, "Allow: GET\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ASSERT_TRUE(connection.Send(std::string("HEAD ") + c.target + " HTTP/1.1\r\nHost: s\r\n\r\n"));
    auto header = ReadHeaderOnly(connection.fd(), 10s);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->rfind("HTTP/1.1 " + std::to_string(c.headStatus) + " ", 0), 0u) << *header;
    EXPECT_NE(header->find(c.header), std::string::npos) << *header;
    EXPECT_TRUE(NothingMoreWithin(connection.fd(), 300ms));  // no body after the header
    // GET on the same connection: a clean answer, of the length HEAD announced for the same route.
    ASSERT_TRUE(connection.Send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: s\r\n\r\n"));
    HttpResult get = connection.ReadAnswer(10s);
    ASSERT_TRUE(get.answered);
    EXPECT_EQ(get.status, c.getStatus) << get.body;
    EXPECT_FALSE(get.closed);
    if (c.headStatus == 200) {
      EXPECT_NE(header->find("Content-Length: " + std::to_string(get.body.size()) + "\r\n"), std::string::npos)
          << *header;
    }
  }
  // Only the GETs stored: the first report, then one each for /kept and /new (the refused one none).
  nlohmann::json stations = GetJson(station.port(), "/api/stations")["stations"];
  std::map<std::string, int> counts;
  for (const auto& s : stations) counts[s["key"].get<std::string>()] = s["count"].get<int>();
  EXPECT_EQ(counts, (std::map<std::string, int>{{"/kept", 2}, {"/new", 1}}));
}

TEST(Networks, OutsideEveryListIsClosedAtAcceptAndLoggedOnceAMinute) {
  TempFolder data;
  StationProcess station(data.path());
  for (int i = 0; i < 50; ++i) {
    Connection outsider("127.0.0.1", station.port(), kOutsider);
    ASSERT_GE(outsider.fd(), 0);
    outsider.Send("GET /x?temp=1&humid=2 HTTP/1.0\r\n\r\n");  // may already fail: the station closed it
    HttpResult answer = outsider.ReadAnswer(5s);
    EXPECT_FALSE(answer.answered);  // no 403 to read: closed at once
    EXPECT_TRUE(answer.closed);
  }
  EXPECT_EQ(Get(station.port(), "/inside?temp=1&humid=2").status, 200);
  std::string line = std::string("closed at accept (forbidden_network) from ") + kOutsider;
  ASSERT_TRUE(station.WaitForLog(line, 5s)) << station.Log();
  std::string log = station.Log();
  EXPECT_EQ(log.find(line), log.rfind(line)) << log;  // fifty refusals, one line within the minute
  EXPECT_EQ(TotalReadings(station.port()), 1);
}

TEST(Networks, ReportingAndReadingAreAllowedApart) {
  const struct {
    const char* flag;
    int report, api, page;  // the outsider's statuses, 0 for closed at accept
  } cases[] = {
      {"--allow-report", 200, 403, 403},
      {"--allow-read", 403, 200, 200},
      {"--allow", 200, 200, 200},
      {nullptr, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flag ? c.flag : "no flag");
    TempFolder data;
    std::vector<std::string> args;
    if (c.flag) args = {c.flag, "192.0.2.0/24"};
    StationProcess station(data.path(), {args, true, {}});
    const std::pair<const char*, int> requests[] = {
        {"/from-outside?temp=1&humid=2", c.report}, {"/api/stations", c.api}, {"/", c.page}};
    for (const auto& [target, status] : requests) {
      SCOPED_TRACE(target);
      HttpResult answer =
          Exchange("127.0.0.1", station.port(), std::string("GET ") + target + " HTTP/1.0\r\n\r\n", 5s, kOutsider);
      EXPECT_EQ(answer.answered ? answer.status : 0, status);
    }
    // Loopback may do both whatever was added.
    EXPECT_EQ(Get(station.port(), "/inside?temp=1&humid=2").status, 200);
    EXPECT_EQ(TotalReadings(station.port()), c.report == 200 ? 2 : 1);
  }
}

TEST(Networks, OnlyATrustedProxyNamesTheClient) {
  TempFolder data;
  // Loopback is the proxy; reports are allowed from 198.51.100.0/24 as well as the defaults.
  StationProcess station(data.path(),
                         {{"--trusted-proxy", "127.0.0.1", "--allow-report", "198.51.100.0/24"}, true, {}});
  const struct {
    const char* name;
    const char* source;     // the connection's address ("" for loopback, the proxy)
    const char* forwarded;  // the X-Forwarded-For lines, "" for none
    int status;             // 0 for closed without an answer
  } cases[] = {
      {"allowed client", "", "X-Forwarded-For: 198.51.100.7\r\n", 200},
      {"last hop decides", "", "X-Forwarded-For: 203.0.113.5, 198.51.100.7\r\n", 200},
      {"a forged first hop", "", "X-Forwarded-For: 198.51.100.7, 203.0.113.5\r\n", 403},
      {"last line decides", "", "X-Forwarded-For: 198.51.100.7\r\nX-Forwarded-For: 203.0.113.5\r\n", 403},
      {"outside client", "", "X-Forwarded-For: 203.0.113.5\r\n", 403},
      {"no client named", "", "", 403},
      {"not an address", "", "X-Forwarded-For: unknown\r\n", 403},
      {"believed from no one else", kOutsider, "X-Forwarded-For: 198.51.100.7\r\n", 0},
  };
  int stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each its own value: two equal readings in one second are one.
    std::string request =
        "GET /proxied?temp=" + std::to_string(&c - cases) + "&humid=2 HTTP/1.0\r\n" + c.forwarded + "\r\n";
    HttpResult answer = Exchange("127.0.0.1", station.port(), request, 5s, c.source);
    EXPECT_EQ(answer.answered ? answer.status : 0, c.status) << answer.body;
    if (answer.status == 200) ++stored;
  }
  // Loopback itself may read only as a client the proxy names.
  HttpResult list =
      Exchange("127.0.0.1", station.port(), "GET /api/stations HTTP/1.0\r\nX-Forwarded-For: 127.0.0.1\r\n\r\n", 5s);
  ASSERT_EQ(list.status, 200);
  auto stations = nlohmann::json::parse(list.body)["stations"];
  ASSERT_EQ(stations.size(), 1u);
  EXPECT_EQ(stations[0]["count"], stored);
  // The refusal names the forwarded client, not the proxy.
  EXPECT_TRUE(station.WaitForLog("403 forbidden_network from 203.0.113.5: GET /proxied", 5s)) << station.Log();
}

TEST(Connections, OneAddressHoldsAtMostItsShare) {
  TempFolder data;
  StationProcess station(data.path(), {{"--allow", "192.0.2.0/24"}, true, {}});
  constexpr int kShare = 64;
  std::vector<std::unique_ptr<Connection>> held;
  for (int i = 0; i < kShare; ++i) {
    held.push_back(std::make_unique<Connection>("127.0.0.1", station.port()));
    ASSERT_GE(held.back()->fd(), 0) << i;
  }
  // Every one of them is admitted and served: answer each so that all are surely accepted.
  for (auto& c : held) ASSERT_TRUE(c->Send("GET /healthz HTTP/1.1\r\nHost: s\r\n\r\n"));
  for (auto& c : held) ASSERT_EQ(c->ReadAnswer(10s).status, 200);
  // One more from the same address is closed at accept; another address is served at once.
  HttpResult over = Exchange("127.0.0.1", station.port(), "GET /over?temp=1&humid=2 HTTP/1.0\r\n\r\n", 5s);
  EXPECT_FALSE(over.answered);
  EXPECT_TRUE(over.closed);
  HttpResult other = Exchange("127.0.0.1", station.port(), "GET /other?temp=1&humid=2 HTTP/1.0\r\n\r\n", 5s, kOutsider);
  EXPECT_EQ(other.status, 200);
  EXPECT_TRUE(station.WaitForLog("closed at accept (too_many_connections) from 127.0.0.1", 5s)) << station.Log();
  // A connection given up frees its place for the next one.
  held.pop_back();
  int status = 0;
  for (auto end = Clock::now() + 5s; status != 200 && Clock::now() < end;) {
    status = Get(station.port(), "/healthz", 2s).status;
  }
  EXPECT_EQ(status, 200);
}

TEST(Connections, ThroughATrustedProxyEachClientHoldsItsOwnShare) {
  TempFolder data;
  StationProcess station(data.path(), {{"--trusted-proxy", "127.0.0.1", "--allow", "198.51.100.0/24"}, true, {}});
  auto request = [](const char* client) {
    return std::string("GET /healthz HTTP/1.1\r\nHost: s\r\nX-Forwarded-For: ") + client + "\r\n\r\n";
  };
  std::vector<std::unique_ptr<Connection>> held;
  for (int i = 0; i < 64; ++i) {
    held.push_back(std::make_unique<Connection>("127.0.0.1", station.port()));
    ASSERT_TRUE(held.back()->Send(request("198.51.100.7")));
    ASSERT_EQ(held.back()->ReadAnswer(10s).status, 200) << i;
  }
  // The proxy's connections are many more than 64: only the client named is over its share.
  Connection over("127.0.0.1", station.port());
  ASSERT_TRUE(over.Send(request("198.51.100.7")));
  HttpResult refused = over.ReadAnswer(5s);
  EXPECT_FALSE(refused.answered);
  EXPECT_TRUE(refused.closed);
  Connection other("127.0.0.1", station.port());
  ASSERT_TRUE(other.Send(request("198.51.100.8")));
  EXPECT_EQ(other.ReadAnswer(5s).status, 200);
  EXPECT_TRUE(station.WaitForLog("closed (too_many_connections) from 198.51.100.7", 5s)) << station.Log();
}

TEST(Connections, AnIdleKeepAliveConnectionIsClosedAfterFiveSeconds) {
  TempFolder data;
  StationProcess station(data.path());
  Connection kept("127.0.0.1", station.port());
  ASSERT_TRUE(kept.Send("GET /healthz HTTP/1.1\r\nHost: s\r\n\r\n"));
  ASSERT_EQ(kept.ReadAnswer(10s).status, 200);
  auto answered = Clock::now();
  EXPECT_TRUE(kept.ClosedWithin(10s));
  auto idle = Clock::now() - answered;
  EXPECT_GT(idle, 4s);
  EXPECT_LT(idle, 8s);
  // Closing an idle connection is no refusal: nothing is logged for it.
  EXPECT_EQ(station.Log().find("408 timeout"), std::string::npos) << station.Log();
}

// The server in this process, on a free loopback port, stopped by SIGTERM as the service is.
class InProcessServer {
 public:
  explicit InProcessServer(ServerOptions options) {
    options.ready = [this] {
      std::lock_guard<std::mutex> lock(mutex_);
      ++readyCalls_;
      changed_.notify_all();
    };
    server_ = std::make_unique<HttpServer>(std::move(options), [this](const std::string& line) {
      std::lock_guard<std::mutex> lock(mutex_);
      log_ += line + "\n";
      changed_.notify_all();
    });
    run_ = std::async(std::launch::async, [this] {
      struct Ended {  // told however Run ends
        InProcessServer& server;
        ~Ended() {
          std::lock_guard<std::mutex> lock(server.mutex_);
          server.ended_ = true;
          server.changed_.notify_all();
        }
      } ended{*this};
      server_->Run();
    });
  }
  ~InProcessServer() {
    if (Running() && !Stop(20s)) {
      std::fprintf(stderr, "the server did not stop\n");
      std::_Exit(1);  // its thread cannot be left behind: fail at once rather than hang
    }
  }
  InProcessServer(const InProcessServer&) = delete;
  InProcessServer& operator=(const InProcessServer&) = delete;

  // The port of the first listener, once every listener is bound; 0 when Run failed first.
  int WaitUntilReady(std::chrono::milliseconds deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    bool ready = changed_.wait_for(lock, deadline, [&] { return readyCalls_ > 0 || ended_; });
    const std::string marker = "listening on 127.0.0.1:";
    std::size_t at = log_.find(marker);
    if (!ready || readyCalls_ == 0 || at == std::string::npos) return 0;
    return std::atoi(log_.c_str() + at + marker.size());
  }
  int ReadyCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return readyCalls_;
  }
  std::string Log() {
    std::lock_guard<std::mutex> lock(mutex_);
    return log_;
  }
  bool Running() { return run_.valid() && run_.wait_for(0s) != std::future_status::ready; }
  // SIGTERM, taken by the server's own handler; true when Run returned within the deadline.
  bool Stop(std::chrono::milliseconds deadline) {
    // Only while the server's own handler is there: without it the signal would end this test.
    if (ReadyCalls() > 0 && Running()) kill(getpid(), SIGTERM);
    return run_.wait_for(deadline) == std::future_status::ready;
  }
  // What Run threw, empty when it returned.
  std::string Failure() {
    if (run_.wait_for(20s) != std::future_status::ready) return "still running";
    try {
      run_.get();
    } catch (const std::exception& e) {
      return e.what();
    }
    return {};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string log_;
  int readyCalls_ = 0;
  bool ended_ = false;
  std::unique_ptr<HttpServer> server_;
  std::future<void> run_;
};

ServerOptions LoopbackOptions(const TempFolder& data, int port = 0) {
  ServerOptions options;
  options.dataFolder = data.path();
  options.listen = {*ParseListenAddress("127.0.0.1:" + std::to_string(port))};
  options.allowReport = options.allowRead = DefaultNetworks();
  options.dataRoutes = [](std::string_view, DataContext&) {
    HttpAnswer answer;
    answer.body = "fine\n";
    return answer;
  };
  return options;
}

TEST(Guard, ARouteThatThrowsIsA500AndTheStationAnswersOn) {
  TempFolder data;
  ServerOptions options = LoopbackOptions(data);
  options.dataRoutes = [](std::string_view target, DataContext&) -> HttpAnswer {
    if (target == "/throws-exception") throw std::runtime_error("the route broke");
    if (target == "/throws-other") throw 42;
    HttpAnswer answer;
    answer.body = "fine\n";
    return answer;
  };
  InProcessServer server(std::move(options));
  int port = server.WaitUntilReady(10s);
  ASSERT_NE(port, 0) << server.Log();
  Connection kept("127.0.0.1", port);
  for (const char* target : {"/throws-exception", "/throws-other", "/throws-exception"}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(kept.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: s\r\n\r\n"));
    HttpResult failed = kept.ReadAnswer(10s);
    ASSERT_TRUE(failed.answered);
    EXPECT_EQ(failed.status, 500);
    EXPECT_FALSE(failed.closed);
    // The same connection and a new one are answered.
    ASSERT_TRUE(kept.Send("GET /fine HTTP/1.1\r\nHost: s\r\n\r\n"));
    HttpResult next = kept.ReadAnswer(10s);
    EXPECT_EQ(next.status, 200);
    EXPECT_EQ(next.body, "fine\n");
    EXPECT_EQ(Get(port, "/fine").body, "fine\n");
  }
  EXPECT_TRUE(server.Stop(20s));
  EXPECT_EQ(server.Failure(), "");
  std::string log = server.Log();
  // Logged with what failed, the second time of the same within a minute only counted.
  std::string line = "500 internal_error (the route broke) from 127.0.0.1: GET /throws-exception";
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_NE(log.find("500 internal_error (the route broke) from 127.0.0.1: 1 more"), std::string::npos) << log;
  EXPECT_NE(log.find("500 internal_error (an unknown exception)"), std::string::npos) << log;
  EXPECT_EQ(server.ReadyCalls(), 1);
}

TEST(Listeners, BindAnAddressNotYetConfiguredAndNameTheOneThatCannotBeBound) {
  TempFolder data;
  // Not an address of this namespace (yet): bound all the same, and ready is told once.
  ServerOptions later = LoopbackOptions(data);
  later.listen.push_back(*ParseListenAddress("198.51.100.9:8080"));
  InProcessServer first(std::move(later));
  int port = first.WaitUntilReady(10s);
  ASSERT_NE(port, 0) << first.Log();
  EXPECT_NE(first.Log().find("listening on 198.51.100.9:8080"), std::string::npos) << first.Log();
  // A port already taken: Run fails before ready, naming the address and the system's reason.
  InProcessServer second(LoopbackOptions(data, port));
  EXPECT_EQ(second.WaitUntilReady(10s), 0);
  std::string failure = second.Failure();
  EXPECT_NE(failure.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << failure;
  EXPECT_NE(failure.find("in use"), std::string::npos) << failure;
  EXPECT_EQ(second.ReadyCalls(), 0);
  EXPECT_EQ(Get(port, "/any").body, "fine\n");  // the first is unharmed
}

TEST(Networks, PrefixesThatAreNotWholeBytes) {
  const struct {
    const char* network;
    const char* address;
    bool contained;
  } cases[] = {
      {"172.16.0.0/12", "172.20.0.1", true},   {"172.16.0.0/12", "172.31.255.255", true},
      {"172.16.0.0/12", "172.32.0.1", false},  {"172.16.0.0/12", "172.15.255.255", false},
      {"fe80::/10", "febf::1", true},          {"fe80::/10", "fec0::1", false},
      {"fc00::/7", "fd00::1", true},           {"fc00::/7", "fe00::1", false},
      {"10.0.0.0/8", "::ffff:10.1.2.3", true}, {"192.0.2.7", "192.0.2.8", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.network) + " " + c.address);
    auto network = ParseNetwork(c.network);
    ASSERT_TRUE(network);
    EXPECT_EQ(Contains(*network, boost::asio::ip::make_address(c.address)), c.contained);
  }
  // The defaults hold the same ranges.
  EXPECT_TRUE(AnyContains(DefaultNetworks(), boost::asio::ip::make_address("172.20.0.1")));
  EXPECT_TRUE(AnyContains(DefaultNetworks(), boost::asio::ip::make_address("fd00::1")));
  EXPECT_FALSE(AnyContains(DefaultNetworks(), boost::asio::ip::make_address("172.32.0.1")));
  EXPECT_FALSE(AnyContains(DefaultNetworks(), boost::asio::ip::make_address("fec0::1")));
}

TEST(Networks, TextsThatAreNoNetworkOrListenAddress) {
  for (const char* text : {"10.0.0.0/", "10.0.0.0/+8", "10.0.0.0/ 8", "10.0.0.0/33", "::/129", "10.0.0.0/8x",
                           "10.0.0.1/8", "fe80::1/10", "10.0.0.0/99999999999"}) {
    EXPECT_FALSE(ParseNetwork(text)) << text;
  }
  EXPECT_EQ(ParseNetwork("10.0.0.0/08")->prefixLength, ParseNetwork("10.0.0.0/8")->prefixLength);
  for (const char* text : {"127.0.0.1:", "127.0.0.1:+80", "127.0.0.1:65536", "127.0.0.1: 80", "127.0.0.1", "[::1]"}) {
    EXPECT_FALSE(ParseListenAddress(text)) << text;
  }
  EXPECT_EQ(ParseListenAddress("[::1]:65535")->port(), 65535);
  EXPECT_EQ(ParseListenAddress("0.0.0.0:80")->address(), boost::asio::ip::make_address("0.0.0.0"));
}

TEST(Networks, TheLastForwardedAddressIsTheClient) {
  const struct {
    std::vector<std::string_view> fields;
    const char* client;  // nullptr for none
  } cases[] = {
      {{"198.51.100.7"}, "198.51.100.7"},
      {{"203.0.113.5, 198.51.100.7"}, "198.51.100.7"},
      {{"198.51.100.7", "203.0.113.5 ,\t2001:db8::1 "}, "2001:db8::1"},
      {{"::ffff:10.0.0.1"}, "10.0.0.1"},
      {{"198.51.100.7, unknown"}, nullptr},
      {{"198.51.100.7,"}, nullptr},
      {{}, nullptr},
  };
  for (const auto& c : cases) {
    auto client = LastForwardedAddress(c.fields);
    if (!c.client) {
      EXPECT_FALSE(client) << client->to_string();
    } else {
      ASSERT_TRUE(client) << c.client;
      EXPECT_EQ(client->to_string(), c.client);
    }
  }
}

TEST(RefusalLogging, OneLineAMinutePerReasonAndAddressWithACount) {
  RefusalLog log;
  const RefusalLog::Clock::time_point start{};
  auto at = [&](std::chrono::seconds s) { return start + s; };
  Refusal notFound{"404 not_found", "192.0.2.1", "GET", "/missing/1?x=1"};
  EXPECT_EQ(log.Note(at(0s), notFound), std::vector<std::string>{"404 not_found from 192.0.2.1: GET /missing/1"});
  notFound.target = "/missing/2";
  for (int i = 0; i < 499; ++i) EXPECT_TRUE(log.Note(at(1s), notFound).empty());
  // Another address and another reason are apart, each written once at once.
  EXPECT_EQ(log.Note(at(2s), Refusal{"404 not_found", "192.0.2.2", "HEAD", "/x"}).size(), 1u);
  EXPECT_EQ(log.Note(at(2s), Refusal{"closed at accept (forbidden_network)", "192.0.2.1", "", ""}),
            std::vector<std::string>{"closed at accept (forbidden_network) from 192.0.2.1"});
  EXPECT_TRUE(log.Flush(at(59s)).empty());
  EXPECT_EQ(log.Flush(at(60s)),
            std::vector<std::string>{"404 not_found from 192.0.2.1: 499 more, such as GET /missing/2"});
  // Within the next minute a refusal is counted again, not written.
  EXPECT_TRUE(log.Note(at(70s), notFound).empty());
  EXPECT_TRUE(log.Flush(at(100s)).empty());
  // The other entries had nothing more: forgotten at their minute, and then a refusal is new.
  EXPECT_EQ(log.Note(at(130s), Refusal{"404 not_found", "192.0.2.2", "GET", "/y"}).size(), 1u);
  // A refusal coming after its minute is over writes the count itself.
  EXPECT_EQ(log.Note(at(121s), notFound),
            std::vector<std::string>{"404 not_found from 192.0.2.1: 2 more, such as GET /missing/2"});
  // At the end every count not yet written is written, and everything is forgotten.
  EXPECT_TRUE(log.Note(at(122s), notFound).empty());
  EXPECT_EQ(log.FlushAll(), std::vector<std::string>{"404 not_found from 192.0.2.1: 1 more, such as GET /missing/2"});
  EXPECT_EQ(log.Note(at(123s), notFound).size(), 1u);
  EXPECT_TRUE(log.Note(at(123s), notFound).empty());
  EXPECT_EQ(log.FlushAll(), std::vector<std::string>{"404 not_found from 192.0.2.1: 1 more, such as GET /missing/2"});
}

TEST(RefusalLogging, ManyAddressesShareOneEntryPastTheBound) {
  RefusalLog log;
  const RefusalLog::Clock::time_point now{};
  for (std::size_t i = 0; i < RefusalLog::kMaxEntries; ++i) {
    ASSERT_EQ(log.Note(now, Refusal{"403 forbidden_network", "10.0." + std::to_string(i), "GET", "/"}).size(), 1u);
  }
  EXPECT_EQ(log.Note(now, Refusal{"403 forbidden_network", "10.9.9.9", "GET", "/"}),
            std::vector<std::string>{"403 forbidden_network from other addresses: GET /"});
  EXPECT_TRUE(log.Note(now, Refusal{"403 forbidden_network", "10.9.9.10", "GET", "/"}).empty());
}

TEST(RefusalLogging, APathIsEscapedCutAndNeverShowsAToken) {
  const struct {
    std::string target;
    std::string shown;
  } cases[] = {
      {"/r/3q9XfQabcdefghijklmnop?temp=1&humid=2", "/r/(token)"},
      {"/%72/3q9XfQabcdefghijklmnop", "/r/(token)"},  // the same station as /r/...
      {"/api/readings?station=/r/3q9XfQabcdefghijklmnop", "/api/readings"},
      {"/lab meters/\x01\xc3\xa9\"\\", "/lab%20meters/%01%C3%A9%22%5C"},
      {"/50%25", "/50%25"},
      {"/" + std::string(200, 'a'), "/" + std::string(119, 'a') + "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(LoggablePath(c.target), c.shown) << c.target;
}

}  // namespace
}  // namespace station::test
