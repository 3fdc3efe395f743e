// The minute: with both settings stored, the first tick after a boundary of the minute appends
// one record to the log file and sends one report to the server on port 80, and the minute
// before it gives neither.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "tests/e2e/desktop.h"
#include "tests/e2e/dewlark_app.h"
#include "tests/support/loopback_server.h"
#include "tests/e2e/time_stamps.h"
#include "tests/support/wait.h"
#include "tests/support/simulator_control.h"

namespace {

testing::Environment* const desktopEnvironment = testing::AddGlobalTestEnvironment(new TestDesktopEnvironment);

// The first tick after the boundary comes within about a second; a loaded machine may delay it.
const LocalTicks kTickSlack = 5 * kTicksPerSecond;

std::string ReadingLines(const std::vector<std::string>& calls) {
  std::string text;
  for (const std::string& line : calls) text += line + "\n";
  return text;
}

TEST(MinuteTest, FirstTickOfTheMinuteWritesOneRecordAndSendsOneReport) {
  DeleteSettings();
  SimulatorControl meter;
  // One reading per call, alternating: the log's reading and the report's are separate ones.
  meter.Configure("id = E2E-METER-0001\nvalues = 21.5,40.25;-3.75,88\n");
  TempFolder files;
  const std::string logPath = files.File("minutes.csv");
  ASSERT_TRUE(StoreSettings(logPath, "127.0.0.1/e2e/minute"));
  LoopbackServer server("127.0.0.1", LoopbackServer::kAnswer);
  ASSERT_TRUE(server.IsListening()) << "port 80 of 127.0.0.1 cannot be taken";

  // The start must be over well before the boundary, so that the minute it belongs to is known.
  ASSERT_TRUE(WaitUntil(15000, [] {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return now.wSecond < 50;
  }));
  const LocalTicks started = LocalNow();
  DewlarkApp app(SimulatorFolder());
  ASSERT_TRUE(app.IsStarted()) << DewlarkExePath();
  ASSERT_TRUE(app.WaitForDialog(15000) != NULL) << "no dialog window within 15 s";
  const LocalTicks boundary = StartOfMinute(started) + 60 * kTicksPerSecond;
  ASSERT_LT(LocalNow(), boundary - kTicksPerSecond) << "the start took until the next minute";

  // Nothing until the minute changes.
  ASSERT_TRUE(WaitUntil(65000, [&] { return LocalNow() >= boundary - kTicksPerSecond; }));
  EXPECT_FALSE(FileExists(logPath)) << ReadWholeFile(logPath);
  EXPECT_EQ(0u, server.Connections().size());

  ASSERT_TRUE(server.WaitForConnections(1, 15000)) << "no report after the minute's boundary";
  ASSERT_TRUE(WaitUntil(5000, [&] { return ReadWholeFile(logPath).find("\r\n") != std::string::npos; }))
      << "no record after the minute's boundary";
  // A second tick of the same minute must add nothing.
  Sleep(3000);

  const std::string log = ReadWholeFile(logPath);
  const std::string::size_type comma = log.find(',');
  ASSERT_NE(std::string::npos, comma) << log;
  LocalTicks stamp = 0;
  ASSERT_TRUE(ParseTimeStamp(log.substr(0, comma), &stamp)) << log;
  EXPECT_EQ(log.substr(0, comma) + ",21.500000,40.250000\r\n", log);
  EXPECT_GE(stamp, boundary) << log;
  EXPECT_LE(stamp, boundary + kTickSlack) << log;

  const std::vector<std::string> requests = server.Requests();
  ASSERT_EQ(1u, requests.size());
  EXPECT_EQ(1u, server.Connections().size());
  EXPECT_EQ("GET /e2e/minute?temp=-3.750000&humid=88.000000 HTTP/1.0\r\n\r\n", requests[0]);
  // The report goes out in the same tick as the record.
  const LocalTicks arrival = TicksOf(server.Connections()[0].acceptedLocal);
  EXPECT_GE(arrival, stamp);
  EXPECT_LE(arrival, stamp + 3 * kTicksPerSecond);

  // With the window hidden the tick reads the meter twice, for the log and for the report.
  std::vector<std::string> readings;
  for (const std::string& line : meter.CallLog()) {
    if (line.compare(0, 16, "GetTempHumidTrue") == 0) readings.push_back(line);
  }
  EXPECT_EQ(2u, readings.size()) << ReadingLines(readings);

  DWORD exitCode = 1;
  ASSERT_TRUE(app.ExitByCommand(&exitCode));
  EXPECT_EQ(0u, exitCode);
}

}  // namespace
