// A real Prometheus scrapes the station and a PromQL query returns the reading that was sent,
// labelled with the station's public id and its name, the name intact through the exposition's
// escapes; promtool finds nothing to fix in the exposition. Runs in private namespaces (run-isolated), so
// Prometheus's fixed port is the test's own.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>

#include "station_support.h"

namespace station::test {
namespace {

constexpr int kPrometheusPort = 19090;

TEST(Prometheus, ScrapesTheStationAndAnswersWithTheReadingSent) {
  TempFolder folder;
  StationProcess station(folder / "data");
  // A key, and so a name, with a double quote, a backslash and an escaped line feed ("%0A" stays
  // those three characters in a key): each must come through the label's escapes as it was.
  const std::string name = "/lab/\"north\"\\wing%0A";
  ASSERT_EQ(Get(station.port(), "/lab/%22north%22%5Cwing%0A?temp=21.125000&humid=45.500000").status, 200);
  ASSERT_EQ(Get(station.port(), "/lab/south?temp=99&humid=45").status, 200);
  ASSERT_EQ(Get(station.port(), "/bad?temp=1").status, 400);

  HttpResult metrics = Get(station.port(), "/metrics");
  ASSERT_EQ(metrics.status, 200);
  EXPECT_EQ(metrics.contentType, "text/plain; version=0.0.4; charset=utf-8");
  std::ofstream(folder / "metrics.txt") << metrics.body;
  CommandResult lint = RunProgram({"sh", "-c", "promtool check metrics < '" + folder / "metrics.txt" + "'"});
  EXPECT_EQ(lint.exitCode, 0) << lint.out << lint.err;
  EXPECT_EQ(lint.out + lint.err, "") << metrics.body;

  std::ofstream(folder / "prometheus.yml") << "global:\n  scrape_interval: 1s\n"
                                              "scrape_configs:\n  - job_name: station\n    static_configs:\n"
                                              "      - targets: ['127.0.0.1:"
                                           << station.port() << "']\n";
  pid_t prometheus = fork();
  ASSERT_GE(prometheus, 0);
  if (prometheus == 0) {
    std::string config = "--config.file=" + folder / "prometheus.yml";
    std::string storage = "--storage.tsdb.path=" + folder / "tsdb";
    std::string listen = "--web.listen-address=127.0.0.1:" + std::to_string(kPrometheusPort);
    freopen((folder / "prometheus.log").c_str(), "w", stderr);
    execlp("prometheus", "prometheus", config.c_str(), storage.c_str(), listen.c_str(), nullptr);
    _exit(127);
  }
  std::string id;
  nlohmann::json stations = GetJson(station.port(), "/api/stations");
  for (const auto& s : stations["stations"]) {
    if (s["name"] == name) id = s["id"];
  }
  ASSERT_FALSE(id.empty()) << "no station named " << name;
  std::string query = "/api/v1/query?query=" + UrlEncode("dewlark_station_temperature_celsius{station=\"" + id + "\"}");
  std::string answer, lastSeen;
  auto end = Clock::now() + 60s;
  while (Clock::now() < end) {
    HttpResult r = Exchange("127.0.0.1", kPrometheusPort,
                            "GET " + query + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n", 5s);
    lastSeen = std::to_string(r.status) + " " + r.body;
    if (r.answered && r.status == 200 && r.body.find("\"21.125\"") != std::string::npos) {
      answer = r.body;
      break;
    }
    std::this_thread::sleep_for(500ms);
  }
  kill(prometheus, SIGTERM);
  int status = 0;
  auto stopBy = Clock::now() + 20s;
  while (waitpid(prometheus, &status, WNOHANG) == 0) {
    if (Clock::now() > stopBy) {
      kill(prometheus, SIGKILL);
      waitpid(prometheus, &status, 0);
      break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_FALSE(answer.empty()) << "no answer with the reading within 60 s; the last: " << lastSeen;
  nlohmann::json result = nlohmann::json::parse(answer)["data"]["result"];
  ASSERT_EQ(result.size(), 1u) << answer;
  EXPECT_EQ(result[0]["metric"]["station"], id);
  EXPECT_EQ(result[0]["metric"]["name"], name);
  EXPECT_EQ(result[0]["value"][1], "21.125");
}

}  // namespace
}  // namespace station::test
