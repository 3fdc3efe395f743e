// The whole system: the real dewlark.exe under Wine with the stand-in meter reports, across a
// minute boundary, to the real station on port 80, both in one private network namespace
// (run-isolated); the reading appears in /api/readings. Dewlark's settings are written with
// `wine reg add` in the throwaway prefix that scripts/wine-test-run gives the run.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "station_support.h"

namespace station::test {
namespace {

std::string WindowsPath(const std::string& unixPath) {
  std::string path = "Z:" + unixPath;
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

TEST(EndToEnd, DewlarkUnderWineReportsToTheStation) {
  const std::string dewlarkBuild = STATION_DEWLARK_BUILD;
  const std::string program = dewlarkBuild + "/app/dewlark.exe";
  const std::string meterFolder = dewlarkBuild + "/simulator";
  ASSERT_TRUE(std::filesystem::exists(program)) << program << " is missing: build Dewlark first (make build)";
  ASSERT_TRUE(std::filesystem::exists(meterFolder + "/USBMeter.dll"));

  TempFolder folder;
  MakeDatabase(folder / "data");
  CommandResult added = RunStation({"add", "--data", folder / "data", "Desk"});
  ASSERT_EQ(added.exitCode, 0) << added.err;
  std::string key = added.out.substr(0, added.out.find('\n'));
  // Port 80, as Dewlark speaks; only paths made by add are taken.
  StationProcess station(folder / "data", {{"--listen", "127.0.0.1:80", "--tokens-only"}, false, {}});

  std::ofstream(folder / "meter.txt") << "id = E2E-STATION-0001\nvalues = 21.5,40.25\n";
  std::ofstream(folder / "start.cmd")
      << "@echo off\r\n"
         "reg add \"HKCU\\SOFTWARE\\Quorvale Laboratories\\dewlark\" /v OutputHTTPURL /t REG_SZ /d \"127.0.0.1"
      << key
      << "\" /f\r\n"
         "reg add \"HKCU\\SOFTWARE\\Quorvale Laboratories\\dewlark\" /v OutputFilename /t REG_SZ /d \""
      << WindowsPath(folder / "dewlark.csv")
      << "\" /f\r\n"
         "start /wait explorer /desktop=StationE2E,800x600 \""
      << WindowsPath(program) << "\"\r\n";
  BackgroundProgram dewlark(
      {SourceRoot() + "/scripts/wine-test-run", "cmd", "/c", WindowsPath(folder / "start.cmd")},
      {"DEWLARK_WINE_TEMPLATE=" + dewlarkBuild + "/wine-template", "DEWLARK_TEST_DISPLAY=1", "DEWLARK_TEST_TIMEOUT=280",
       "WINEPATH=" + WindowsPath(meterFolder), "DEWLARK_SIM_CONFIG=" + WindowsPath(folder / "meter.txt")},
      folder / "wine.log");

  // The first report comes with the first tick after the next minute boundary.
  nlohmann::json readings;
  auto end = Clock::now() + 200s;
  while (Clock::now() < end && dewlark.Running()) {
    nlohmann::json stations = GetJson(station.port(), "/api/stations")["stations"];
    if (stations.size() == 1 && stations[0]["count"] == 1) {
      readings = GetJson(station.port(), "/api/readings?station=" + UrlEncode(stations[0]["id"].get<std::string>()));
      break;
    }
    std::this_thread::sleep_for(500ms);
  }
  dewlark.Stop();
  std::ifstream logFile(folder / "wine.log");
  std::string wineLog((std::istreambuf_iterator<char>(logFile)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(readings.is_null()) << "no report reached the station within 200 s\n" << station.Log() << wineLog;
  ASSERT_GE(readings["time"].size(), 1u);
  EXPECT_EQ(readings["temperature"]["mean"][0], 21.5);
  EXPECT_EQ(readings["humidity"]["mean"][0], 40.25);
  // It arrived at a minute's boundary, when Dewlark reports; Dewlark's minute is that of Wine's
  // clock, which was seen to turn a second before the station's.
  std::int64_t second = readings["time"][0].get<std::int64_t>() % 60;
  EXPECT_LT(std::min(second, 60 - second), 20) << readings.dump();
  // The same minute's log line, written by Dewlark, holds the same values.
  std::ifstream csv(folder / "dewlark.csv");
  std::string line;
  ASSERT_TRUE(std::getline(csv, line)) << "Dewlark wrote no log line";
  EXPECT_NE(line.find(",21.500000,40.250000"), std::string::npos) << line;
  // Tokens only: a report to a path that add did not make, as a station reached by a guess would
  // send it, is refused and stores nothing.
  for (const std::string& path : {std::string("/r/guessed"), key + "x", std::string("/cgi-bin/store.cgi")}) {
    EXPECT_EQ(Get(station.port(), path + "?temp=99.500000&humid=10.000000").status, 404) << path;
  }
  nlohmann::json stations = GetJson(station.port(), "/api/stations")["stations"];
  ASSERT_EQ(stations.size(), 1u) << stations.dump();
  EXPECT_EQ(stations[0]["count"], readings["time"].size());
}

}  // namespace
}  // namespace station::test
