// The one-second tick on the real application object: the stand-in meter gives the readings, the
// log goes to a real file, the report to a real server on loopback, the status into a real window.

#include <winsock2.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_dialog_box.h"
#include "tests/support/main_dialog_box_probe.h"
#include "meter/meter_library.h"
#include "tests/support/simulator_control.h"
#include "tests/support/child_process.h"
#include "tests/support/loopback_server.h"
#include "tests/support/test_files.h"
#include "tests/support/test_handles.h"

namespace {

const int kStatusControl = 1001;
const char kPreviousStatus[] = "previous status";

std::vector<std::string> meterMessages;
void RecordMeterMessage(const char* text) {
  meterMessages.push_back(text);
}

// The meter library, the socket library and the report server, once for the whole program.
LoopbackServer* reportServer = NULL;

// What each connection to the report server carried, after waiting up to two seconds for `count`
// of them.
std::vector<std::string> ReportsAfterWaitingFor(std::size_t count) {
  reportServer->WaitForConnections(count, 2000);
  std::vector<std::string> requests;
  for (const LoopbackServer::Connection& connection : reportServer->Connections())
    requests.push_back(connection.request);
  return requests;
}

class MonitorEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    WSADATA data;
    ASSERT_EQ(0, WSAStartup(MAKEWORD(2, 0), &data));
    reportServer = new LoopbackServer("127.0.0.1", LoopbackServer::kAnswer);
    ASSERT_TRUE(LoadMeterLibrary((SimulatorFolder() + "USBMeter.dll").c_str(), RecordMeterMessage));
    ASSERT_TRUE(meterMessages.empty());
  }
  void TearDown() override {
    delete reportServer;
    reportServer = NULL;
    WSACleanup();
  }
};
testing::Environment* const kEnvironment = testing::AddGlobalTestEnvironment(new MonitorEnvironment);

// A top-level window with a static child 1001, standing in for the dialog's status control.
class StatusWindow {
 public:
  StatusWindow() {
    frame.Reset(CreateWindowExA(0, "STATIC", "Dewlark test", WS_OVERLAPPEDWINDOW, 0, 0, 400, 200, NULL, NULL,
                                GetModuleHandleA(NULL), NULL));
    status =
        CreateWindowExA(0, "STATIC", kPreviousStatus, WS_CHILD | WS_VISIBLE, 8, 8, 380, 120, frame.Get(),
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(kStatusControl)), GetModuleHandleA(NULL), NULL);
  }
  HWND Frame() const { return frame.Get(); }
  bool IsReady() const { return frame.IsValid() && status != NULL; }
  std::string Text() const {
    char text[2048] = {};
    GetWindowTextA(status, text, sizeof text);
    return text;
  }

 private:
  UniqueWindow frame;
  HWND status;
};

std::string StampText(const SYSTEMTIME& t) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

std::vector<std::string> Lines(const std::string& text, const char* separator) {
  std::vector<std::string> lines;
  std::string::size_type start = 0;
  std::string::size_type end;
  while ((end = text.find(separator, start)) != std::string::npos) {
    lines.push_back(text.substr(start, end - start));
    start = end + std::char_traits<char>::length(separator);
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// One reading as the stand-in's call log shows it.
struct Reading {
  std::string id;
  long result;
  std::string temperature;
  std::string humidity;
};

Reading ParseReading(const std::string& line) {
  // GetTempHumidTrue id="METER-A" bstr=0x... -> 0 1.500000 10.250000
  Reading reading = {"", -999, "", ""};
  std::string::size_type quote = line.find("id=\"");
  if (quote != std::string::npos) {
    std::string::size_type close = line.find('"', quote + 4);
    reading.id = line.substr(quote + 4, close - quote - 4);
  }
  std::string::size_type arrow = line.find(" -> ");
  if (arrow != std::string::npos) {
    std::istringstream tail(line.substr(arrow + 4));
    tail >> reading.result >> reading.temperature >> reading.humidity;
  }
  return reading;
}

// What one tick did.
struct TickOutcome {
  SYSTEMTIME stamp;                  // the tick's time, as it stored it
  std::vector<Reading> readings;     // in the order they were taken
  std::vector<std::string> records;  // log lines, without CR LF
  std::vector<std::string> reports;  // request bytes
  std::string status;                // the status control's text afterwards
};

// How the previous tick's time is set, relative to the tick's own.
enum class Previous { kSameMinute, kSameMinuteOtherHour, kMinuteLater, kHalfAnHourEarlier };

class OnTimerTest : public testing::Test {
 protected:
  OnTimerTest() : box(GetModuleHandleA(NULL), devices) {}

  void SetUp() override {
    ASSERT_TRUE(window.IsReady());
    ASSERT_TRUE(reportServer != NULL && reportServer->IsListening()) << "the report server needs port 80 on loopback";
    simulator.Configure("id = METER-A\nid = METER-B\n");
    EnumerateDevices(devices);
    ASSERT_EQ(2u, devices.size());
    MainDialogBoxProbe::Window(box) = window.Frame();
    MainDialogBoxProbe::OutputFilename(box) = folder.File("dewlark.csv");
    MainDialogBoxProbe::OutputHttpUrl(box) = "127.0.0.1/in";
  }

  // Runs one tick after a previous tick set as `previous`, the meter configured with `meter`. A
  // "same minute" tick that the clock carries over a minute boundary is run again.
  TickOutcome Tick(Previous previous, bool shown, const std::string& meter) {
    for (int attempt = 0;; ++attempt) {
      TickOutcome outcome = TickOnce(previous, shown, meter);
      bool sameMinuteWanted = previous == Previous::kSameMinute || previous == Previous::kSameMinuteOtherHour;
      if (!sameMinuteWanted || outcome.stamp.wMinute == setMinute || attempt == 2) return outcome;
    }
  }

  TickOutcome TickOnce(Previous previous, bool shown, const std::string& meter) {
    DeleteFileA(folder.File("dewlark.csv").c_str());
    SetWindowTextA(GetDlgItem(window.Frame(), kStatusControl), kPreviousStatus);
    simulator.Configure("id = METER-A\nid = METER-B\n" + meter);
    simulator.ClearCallLog();
    std::size_t reportsBefore = ReportsAfterWaitingFor(0).size();

    SYSTEMTIME last;
    GetLocalTime(&last);
    switch (previous) {
      case Previous::kSameMinute:
        break;
      case Previous::kSameMinuteOtherHour:
        last.wHour = static_cast<WORD>((last.wHour + 1) % 24);
        break;
      case Previous::kMinuteLater:  // the clock was set back by about a minute
        last.wMinute = static_cast<WORD>((last.wMinute + 1) % 60);
        break;
      case Previous::kHalfAnHourEarlier:
        last.wMinute = static_cast<WORD>((last.wMinute + 30) % 60);
        break;
    }
    setMinute = last.wMinute;
    MainDialogBoxProbe::LastTickTime(box) = last;
    MainDialogBoxProbe::IsShown(box) = shown;

    box.OnTimer();

    TickOutcome outcome;
    outcome.stamp = MainDialogBoxProbe::LastTickTime(box);
    for (const std::string& line : simulator.CallLog("GetTempHumidTrue"))
      outcome.readings.push_back(ParseReading(line));
    outcome.records = Lines(ReadWholeFile(folder.File("dewlark.csv")), "\r\n");
    std::size_t expectedReports = reportsBefore + (setMinute != outcome.stamp.wMinute ? 1 : 0);
    std::vector<std::string> all = ReportsAfterWaitingFor(expectedReports);
    outcome.reports.assign(all.begin() + static_cast<std::ptrdiff_t>(reportsBefore), all.end());
    outcome.status = window.Text();
    return outcome;
  }

  static std::string Record(const SYSTEMTIME& stamp, const Reading& r) {
    return StampText(stamp) + "," + r.temperature + "," + r.humidity;
  }
  static std::string Status(const SYSTEMTIME& stamp, const Reading& r) {
    return "METER-A\n" + StampText(stamp) + "\ntemp=" + r.temperature + " humid=" + r.humidity;
  }
  static bool ReportCarries(const std::string& request, const Reading& r) {
    return request.find("?temp=" + r.temperature + "&humid=" + r.humidity + " HTTP/1.0") != std::string::npos;
  }

  StatusWindow window;
  TempFolder folder;
  SimulatorControl simulator;
  DeviceList devices;
  MainDialogBox box;
  WORD setMinute = 0;
};

const char kThreeReadings[] = "values = 1.5,10.25;2.5,20.25;3.5,30.25\n";

struct ScheduleCase {
  const char* name;
  Previous previous;
  bool shown;
  bool minuteChanged;
};

void PrintTo(const ScheduleCase& c, std::ostream* os) {
  *os << c.name;
}

class OnTimerScheduleTest : public OnTimerTest, public testing::WithParamInterface<ScheduleCase> {};

// Each output gets a reading of its own, in the order log, report, status, and all carry the
// tick's time stamp; a hidden window with an unchanged minute takes no reading at all.
TEST_P(OnTimerScheduleTest, FeedsEachSinkItsOwnReadingInOrder) {
  const ScheduleCase& c = GetParam();
  TickOutcome outcome = Tick(c.previous, c.shown, kThreeReadings);

  std::size_t expectedReadings = (c.minuteChanged ? 2u : 0u) + (c.shown ? 1u : 0u);
  ASSERT_EQ(expectedReadings, outcome.readings.size());
  for (const Reading& reading : outcome.readings) {
    EXPECT_EQ("METER-A", reading.id);
    EXPECT_EQ(0, reading.result);
  }
  std::size_t next = 0;
  if (c.minuteChanged) {
    ASSERT_EQ(1u, outcome.records.size());
    EXPECT_EQ(Record(outcome.stamp, outcome.readings[0]), outcome.records[0]);
    ASSERT_EQ(1u, outcome.reports.size());
    EXPECT_TRUE(ReportCarries(outcome.reports[0], outcome.readings[1])) << outcome.reports[0];
    next = 2;
  } else {
    EXPECT_TRUE(outcome.records.empty());
    EXPECT_FALSE(FileExists(folder.File("dewlark.csv")));
    EXPECT_TRUE(outcome.reports.empty());
  }
  if (c.shown) {
    EXPECT_EQ(Status(outcome.stamp, outcome.readings[next]), outcome.status);
  } else {
    EXPECT_EQ(kPreviousStatus, outcome.status);
  }
}

const ScheduleCase kScheduleCases[] = {
    {"SameMinuteHidden", Previous::kSameMinute, false, false},
    {"SameMinuteShown", Previous::kSameMinute, true, false},
    {"NewMinuteHidden", Previous::kHalfAnHourEarlier, false, true},
    {"NewMinuteShown", Previous::kHalfAnHourEarlier, true, true},
    {"ClockSetBackHidden", Previous::kMinuteLater, false, true},
    {"ClockSetBackShown", Previous::kMinuteLater, true, true},
    {"HourJumpSameMinuteHidden", Previous::kSameMinuteOtherHour, false, false},
    {"HourJumpSameMinuteShown", Previous::kSameMinuteOtherHour, true, false},
};

INSTANTIATE_TEST_SUITE_P(Table, OnTimerScheduleTest, testing::ValuesIn(kScheduleCases),
                         [](const testing::TestParamInfo<ScheduleCase>& info) { return std::string(info.param.name); });

// Every tick stores its own time, whatever it goes on to do.
TEST_F(OnTimerTest, EveryTickStoresItsTime) {
  SYSTEMTIME before;
  GetLocalTime(&before);
  TickOutcome outcome = Tick(Previous::kSameMinuteOtherHour, false, kThreeReadings);
  SYSTEMTIME after;
  GetLocalTime(&after);
  EXPECT_TRUE(outcome.readings.empty());
  FILETIME stored, earliest, latest;
  ASSERT_TRUE(SystemTimeToFileTime(&outcome.stamp, &stored));
  ASSERT_TRUE(SystemTimeToFileTime(&before, &earliest));
  ASSERT_TRUE(SystemTimeToFileTime(&after, &latest));
  EXPECT_GE(CompareFileTime(&stored, &earliest), 0);
  EXPECT_LE(CompareFileTime(&stored, &latest), 0);
}

// Each reading takes over a second, so a sink that looked at the clock itself would show a later
// second than the tick's.
TEST_F(OnTimerTest, AllSinksCarryTheTicksTimeStampNotTheirReadingsTime) {
  TickOutcome outcome = Tick(Previous::kHalfAnHourEarlier, true, std::string(kThreeReadings) + "delay_ms = 1100\n");
  ASSERT_EQ(3u, outcome.readings.size());
  ASSERT_EQ(1u, outcome.records.size());
  EXPECT_EQ(Record(outcome.stamp, outcome.readings[0]), outcome.records[0]);
  EXPECT_EQ(Status(outcome.stamp, outcome.readings[2]), outcome.status);
}

struct FailureCase {
  const char* name;
  const char* meter;
  bool logged;
  bool reported;
  bool statusShown;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
  *os << c.name;
}

class OnTimerFailureTest : public OnTimerTest, public testing::WithParamInterface<FailureCase> {};

// A failed reading skips its own sink and nothing else; a skipped status keeps its old text.
TEST_P(OnTimerFailureTest, AFailedReadingSkipsOnlyItsOwnSink) {
  const FailureCase& c = GetParam();
  TickOutcome outcome = Tick(Previous::kHalfAnHourEarlier, true, std::string(kThreeReadings) + c.meter);
  ASSERT_EQ(3u, outcome.readings.size());
  EXPECT_EQ(c.logged, outcome.readings[0].result == 0);
  EXPECT_EQ(c.reported, outcome.readings[1].result == 0);
  EXPECT_EQ(c.statusShown, outcome.readings[2].result == 0);

  if (c.logged) {
    ASSERT_EQ(1u, outcome.records.size());
    EXPECT_EQ(Record(outcome.stamp, outcome.readings[0]), outcome.records[0]);
  } else {
    EXPECT_TRUE(outcome.records.empty());
  }
  if (c.reported) {
    ASSERT_EQ(1u, outcome.reports.size());
    EXPECT_TRUE(ReportCarries(outcome.reports[0], outcome.readings[1])) << outcome.reports[0];
  } else {
    EXPECT_TRUE(outcome.reports.empty());
  }
  EXPECT_EQ(c.statusShown ? Status(outcome.stamp, outcome.readings[2]) : std::string(kPreviousStatus), outcome.status);
}

const FailureCase kFailureCases[] = {
    {"ReportReadingFails", "fail_every = 2\n", true, false, true},
    {"StatusReadingFails", "fail_every = 3\n", true, true, false},
    {"LogAndStatusReadingsFail", "result = 1\nfail_every = 2\nfail_result = 0\n", false, true, false},
    {"AllFail", "result = -1\n", false, false, false},
};

INSTANTIATE_TEST_SUITE_P(Table, OnTimerFailureTest, testing::ValuesIn(kFailureCases),
                         [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A minute whose log reading fails has no record of its own, but the records kept while the file
// could not be written go into it at once rather than wait for a reading that succeeds.
TEST_F(OnTimerTest, AFailedLogReadingStillWritesTheKeptRecords) {
  const std::string later = folder.File("later");
  const std::string path = later + "\\dewlark.csv";
  MainDialogBoxProbe::OutputFilename(box) = path;
  MainDialogBoxProbe::OutputHttpUrl(box) = "";
  auto tickAfterAMinuteChange = [&](const std::string& meter) {
    simulator.Configure("id = METER-A\nid = METER-B\n" + meter);
    SYSTEMTIME last;
    GetLocalTime(&last);
    last.wMinute = static_cast<WORD>((last.wMinute + 30) % 60);
    MainDialogBoxProbe::LastTickTime(box) = last;
    MainDialogBoxProbe::IsShown(box) = false;
    box.OnTimer();
    return MainDialogBoxProbe::LastTickTime(box);
  };

  const SYSTEMTIME keptStamp = tickAfterAMinuteChange("values = 21.5,40.25\n");
  EXPECT_FALSE(FileExists(path));
  ASSERT_TRUE(CreateDirectoryA(later.c_str(), NULL));
  tickAfterAMinuteChange("result = 1\n");
  EXPECT_EQ(StampText(keptStamp) + ",21.500000,40.250000\r\n", ReadWholeFile(path));
  EXPECT_EQ(4u, simulator.CallLog("GetTempHumidTrue").size()) << "two minutes, two readings each";
}

// The status shows the first meter's identifier, the stamp it is given and the two values.
TEST_F(OnTimerTest, ShowStatusPutsTheThreeLinesIntoTheStatusControl) {
  const SYSTEMTIME stamp = MakeSystemTime(2024, 7, 5, 14, 3, 0);
  box.ShowStatus(stamp, 24.5, 51.25);
  EXPECT_EQ("METER-A\n2024/07/05 14:03:00\ntemp=24.500000 humid=51.250000", window.Text());

  box.ShowStatus(stamp, -3.0, 0.0);
  EXPECT_EQ("METER-A\n2024/07/05 14:03:00\ntemp=-3.000000 humid=0.000000", window.Text());
}

}  // namespace
