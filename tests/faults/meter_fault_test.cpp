// The meter misbehaves: every reading fails for a minute, every other reading fails, it hands
// out values that are not numbers or are huge, an identifier of 10,000 bytes, a thousand
// meters, or takes two seconds per reading. One program per fault, all at once, with the report
// going to a server on 127.0.0.1:80 of the private network namespace. Each program keeps
// running, answers within the time its readings take, and keeps every record whose reading
// succeeded.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/desktop.h"
#include "tests/support/loopback_server.h"
#include "tests/support/wait.h"
#include "tests/faults/fault_support.h"

namespace {

// GoogleTest takes ownership of the environment, so nothing here deletes it. The variable exists
// so that its initialiser registers the environment before the tests run.
testing::Environment* const desktopEnvironment = testing::AddGlobalTestEnvironment(new TestDesktopEnvironment);

const char kValues[] = "21.500000,40.250000";
// The same reading as kValues, 21.5 and 40.25 with six decimals, in the form the report's query
// gives it.
const char kReportValues[] = "?temp=21.500000&humid=40.250000";
const std::size_t kReadingsPerBoundary = 2;  // with the window hidden: the log's and the report's
const std::size_t kLongIdBytes = 10000;
const DWORD kSlowReadingMs = 2000;

// All the programs report to one server, so the last part of the path is what tells their requests
// apart. Each slug must therefore be different.
std::string ReportAddress(const std::string& slug) {
  return "127.0.0.1/meter/" + slug;
}

// The complete text of a report, down to the blank line. Callers compare for equality, so one
// added header or a changed digit fails the check.
std::string RequestWith(const std::string& slug, const std::string& query) {
  return "GET /meter/" + slug + query + " HTTP/1.0\r\n\r\n";
}

// A number as the log and the report write it holds the value whole: fixed notation, six
// decimals, and it reads back as the very same value.
testing::AssertionResult HoldsWhole(const std::string& text, double value) {
  // Eight characters are the least that hold a digit and ".000000". The length is tested first
  // because size() - 7 would wrap round on a shorter text and compare would throw. "1e+300" has
  // six characters and is refused, although it reads back as the same value. Only whole numbers
  // can pass: "21.500000" does not end in seven matching characters.
  if (text.size() < 8 || text.compare(text.size() - 7, 7, ".000000") != 0 || std::strtod(text.c_str(), NULL) != value) {
    return testing::AssertionFailure() << "\"" << text << "\" is not " << value << " in full";
  }
  return testing::AssertionSuccess();
}

// The status control's three lines.
std::vector<std::string> StatusLines(HWND dialog) {
  std::vector<std::string> lines;
  const std::string text = ControlText(dialog, kStatusControl);
  std::string::size_type start = 0;
  for (;;) {
    std::string::size_type end = text.find('\n', start);
    // The last line has no newline after it and runs to the end of the text. A text with n
    // newlines thus gives n + 1 lines, and an empty text gives one empty line, so a result of
    // three lines means exactly two newlines.
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Holds the programs of one test and the server they all report to. Members are destroyed in
// reverse order, so the runs go first and the server outlives every one of them.
class MeterFaultTest : public testing::Test {
 protected:
  struct Run {
    // One program with its own meter settings and its own folder, which is why every run can use
    // the same log file name. The shown flag decides whether the test opens the window after the
    // start.
    Run(const std::string& slug, const std::string& meterLines, bool shown)
        : slug(slug), shown(shown), subject(meterLines) {}
    std::string slug;
    bool shown;
    FaultSubject subject;
    std::string LogPath() const { return subject.Files().File("log.csv"); }
  };

  Run& Add(const std::string& slug, const std::string& meterLines, bool shown) {
    // Each run lives on the heap, so the reference handed back stays valid when later calls make
    // the vector grow. The test keeps six such references at once.
    runs.emplace_back(new Run(slug, meterLines, shown));
    return *runs.back();
  }

  LoopbackServer server{"127.0.0.1", LoopbackServer::kAnswer};
  std::vector<std::unique_ptr<Run>> runs;
};

TEST_F(MeterFaultTest, EveryMeterFaultKeepsTheProgramRunningAndEveryRecordThatCouldBeKept) {
  ASSERT_TRUE(server.IsListening()) << "port 80 of 127.0.0.1 cannot be taken";
  Run& failing = Add("failing", "id = FAILING-METER\nvalues = 21.5,40.25\nresult = 1\n", false);
  Run& alternate = Add("alternate", "id = ALTERNATE-METER\nvalues = 21.5,40.25\nfail_every = 2\n", false);
  // One reading each: the first minute's log and report, then the second minute's.
  Run& odd = Add("values", "id = ODD-METER\nvalues = nan,inf;-inf,nan;1e300,-1e300;-1e300,1e300\n", false);
  Run& longId = Add("long", "long_id = " + std::to_string(kLongIdBytes) + "\nvalues = 21.5,40.25\n", true);
  Run& many = Add("many", "id_count = 1000\nvalues = 21.5,40.25\n", true);
  Run& slow =
      Add("slow", "id = SLOW-METER\nvalues = 21.5,40.25\ndelay_ms = " + std::to_string(kSlowReadingMs) + "\n", true);

  ASSERT_TRUE(WaitForRoomInMinute(40));
  for (auto& run : runs) {
    ASSERT_TRUE(run->subject.Start(run->LogPath(), ReportAddress(run->slug))) << run->slug;
    if (run->shown) ASSERT_TRUE(run->subject.ShowWindow()) << run->slug;
  }
  const LocalTicks first = NextBoundary(LocalNow());
  ASSERT_LT(LocalNow() + kTicksPerSecond, first) << "the programs took until the boundary to start";
  const LocalTicks second = first + 60 * kTicksPerSecond;

  // The first minute. The failing meter then works again.
  ASSERT_TRUE(WaitForLocalTime(first, kMinuteWaitMs));
  EXPECT_TRUE(failing.subject.WaitForReadings(kReadingsPerBoundary, 15000));
  const bool failingLeftNoFile = !FileExists(failing.LogPath());
  const std::size_t failingRequests = server.RequestsStartingWith("GET /meter/failing?").size();
  failing.subject.Meter().Configure("id = FAILING-METER\nvalues = 21.5,40.25\n");

  ASSERT_TRUE(WaitForLocalTime(second, kMinuteWaitMs));
  // Both minutes' outputs are in once each program's second-minute tick is over.
  for (auto& run : runs) {
    EXPECT_TRUE(WaitUntil(20000, [&] { return ReadWholeFile(run->LogPath()).find("\r\n") != std::string::npos; }))
        << run->slug;
    EXPECT_TRUE(run->subject.Answers(3 * kSlowReadingMs + kSlackMs)) << run->slug;
  }
  server.WaitForConnections(9, 10000);

  {
    FaultRow row("Meter", "Every reading fails for a minute, then the meter works again");
    row.Check(failingLeftNoFile, "the log file was made without a reading");
    row.Check(failingRequests == 0, "a report went out without a reading");
    row.Check(HasRecordsFor(ReadWholeFile(failing.LogPath()), {second}, kValues));
    row.Check(server.RequestsStartingWith("GET /meter/failing?") ==
                  std::vector<std::string>{RequestWith("failing", kReportValues)},
              "not one report in the second minute");
    row.Check(failing.subject.Watch().AnsweredThroughout(300, kQuickTickBoundMs));
    row.Check(failing.subject.ExitsCleanly());
    row.Did("wrote and sent nothing in the failing minute, touched no file; back to normal at the next minute");
    row.Kept("the second minute's record and report");
    row.Lost("the failing minute's record and report (no reading to keep)");
  }
  {
    FaultRow row("Meter", "Every other reading fails");
    row.Check(HasRecordsFor(ReadWholeFile(alternate.LogPath()), {first, second}, kValues));
    // With the window hidden each minute takes two readings, the log's first: the report's
    // reading is the failing one every minute.
    row.Check(server.RequestsStartingWith("GET /meter/alternate?").empty(), "a report went out with a failed reading");
    row.Check(alternate.subject.ReadingCount() == 2 * kReadingsPerBoundary, "not two readings a minute");
    row.Check(alternate.subject.Watch().AnsweredThroughout(300, kQuickTickBoundMs));
    row.Check(alternate.subject.ExitsCleanly());
    row.Did(
        "wrote each minute's record (its reading succeeded) and sent no report (the report's own reading failed, "
        "every minute, and is not taken again)");
    row.Kept("every log record");
    row.Lost("every report: with the window hidden the report's reading is always the failing one");
  }
  {
    FaultRow row("Meter", "Values NaN, infinite, 1e300 and -1e300");
    std::vector<LogRecord> records;
    std::string problem;
    const bool parsed = ParseLog(ReadWholeFile(odd.LogPath()), &records, &problem);
    row.Check(parsed, problem);
    if (row.Check(parsed && records.size() == 2, "not one record a minute")) {
      row.Check((records[0].temperature == "nan" || records[0].temperature == "-nan") && records[0].humidity == "inf",
                "the first record is " + records[0].line);
      row.Check(HoldsWhole(records[1].temperature, 1e300));
      row.Check(HoldsWhole(records[1].humidity, -1e300));
    }
    const std::vector<std::string> requests = server.RequestsStartingWith("GET /meter/values?");
    if (row.Check(requests.size() == 2, "not one report a minute")) {
      row.Check(requests[0] == RequestWith("values", "?temp=-inf&humid=nan") ||
                    requests[0] == RequestWith("values", "?temp=-inf&humid=-nan"),
                "the first report was " + requests[0]);
      const std::string::size_type temp = requests[1].find("temp="), humid = requests[1].find("&humid="),
                                   end = requests[1].find(" HTTP/1.0\r\n\r\n");
      row.Check(temp != std::string::npos && humid != std::string::npos && end != std::string::npos,
                "the second report was " + requests[1]);
      if (temp != std::string::npos && humid != std::string::npos && end != std::string::npos) {
        row.Check(HoldsWhole(requests[1].substr(temp + 5, humid - temp - 5), -1e300));
        row.Check(HoldsWhole(requests[1].substr(humid + 7, end - humid - 7), 1e300));
      }
    }
    row.Check(odd.subject.Watch().AnsweredThroughout(300, kQuickTickBoundMs));
    row.Check(odd.subject.ExitsCleanly());
    row.Did("wrote nan and inf as such, and 1e300 and -1e300 in full (a " +
            std::to_string(records.size() == 2 ? records[1].line.size() + 2 : 0) +
            "-byte record); sent -inf, nan, -1e300 and 1e300 the same way in the query");
    row.Kept("every record and report, each with three fields and a whole line");
    row.Lost("nothing");
  }
  {
    FaultRow row("Meter", "An identifier of 10,000 bytes (window shown)");
    const std::vector<std::string> status = StatusLines(longId.subject.Dialog());
    const std::string text = ControlText(longId.subject.Dialog(), kStatusControl);
    if (row.Check(status.size() == 3, "the status is not three lines: " + text.substr(0, 80))) {
      row.Check(!status[0].empty() && status[0] == std::string(status[0].size(), 'L'),
                "the identifier's line is not "
                "the identifier's start");
      row.Check(status[2] == "temp=21.500000 humid=40.250000", "the reading's line is " + status[2]);
    }
    row.Check(text.size() <= 1023, "the status is " + std::to_string(text.size()) + " bytes");
    row.Check(HasRecordsFor(ReadWholeFile(longId.LogPath()), {first, second}, kValues));
    row.Check(server.RequestsStartingWith("GET /meter/long?").size() == 2, "not one report a minute");
    row.Check(longId.subject.Watch().AnsweredThroughout(300, kQuickTickBoundMs));
    row.Check(longId.subject.ExitsCleanly());
    row.Did("showed the identifier cut to " + std::to_string(status.empty() ? 0 : status[0].size()) +
            " bytes so that the status fits its 1024 bytes; log and report as usual");
    row.Kept("every record and report; the status with its time stamp and reading");
    row.Lost("the end of the identifier in the status");
  }
  {
    FaultRow row("Meter", "A thousand meters (window shown)");
    const std::vector<std::string> status = StatusLines(many.subject.Dialog());
    row.Check(status.size() == 3 && status[0] == "SIM-METER-0001", "the status does not name the first meter");
    row.Check(many.subject.Meter().CallLog("FindUSB").size() == 1001, "the meters were not listed once");
    bool firstMeterOnly = true;
    for (const std::string& call : many.subject.Meter().CallLog("GetTempHumidTrue")) {
      if (call.find("id=\"SIM-METER-0001\"") == std::string::npos) firstMeterOnly = false;
    }
    row.Check(firstMeterOnly, "a reading went to another meter than the first");
    row.Check(HasRecordsFor(ReadWholeFile(many.LogPath()), {first, second}, kValues));
    row.Check(server.RequestsStartingWith("GET /meter/many?").size() == 2, "not one report a minute");
    row.Check(many.subject.Watch().AnsweredThroughout(300, kQuickTickBoundMs));
    row.Check(many.subject.ExitsCleanly());
    row.Did("listed the 1000 meters once at the start and read only the first");
    row.Kept("every record and report");
    row.Lost("nothing");
  }
  {
    FaultRow row("Meter", "Two seconds per reading (window shown)");
    const DWORD bound = 3 * kSlowReadingMs + kSlackMs;
    row.Check(HasRecordsFor(ReadWholeFile(slow.LogPath()), {first, second}, kValues));
    row.Check(server.RequestsStartingWith("GET /meter/slow?").size() == 2, "not one report a minute");
    const std::vector<std::string> status = StatusLines(slow.subject.Dialog());
    row.Check(status.size() == 3 && status[2] == "temp=21.500000 humid=40.250000", "the status shows no reading");
    row.Check(slow.subject.Watch().AnsweredThroughout(50, bound));
    row.Check(slow.subject.ExitsCleanly());
    row.Did("took each tick's readings one after the other; the window always answered within " +
            Seconds(slow.subject.Watch().LongestWaitMs()) + " (three readings at a boundary: 6 s)");
    row.Kept("every record and report, each stamped by its tick");
    row.Lost("nothing");
  }
}

}  // namespace
