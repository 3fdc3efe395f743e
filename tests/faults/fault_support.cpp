/*
 * Supports tests that run the real program against one fault at a time and judge it from outside.
 * A subject configures its meter, stores settings, starts the program and, once the dialog exists,
 * lets a second thread probe that window until it is stopped. Tests then wait on minute boundaries
 * and on the meter's call log, end the program, and compare the log text with the boundaries they
 * waited for. Outcomes go through a row object, whose destructor appends one line to a per-program
 * table begun afresh before the tests run.
 */
#include "tests/faults/fault_support.h"

#include <cstdio>
#include <cstdlib>

#include "common/unique_handle.h"
#include "tests/e2e/desktop.h"
#include "tests/support/wait.h"

// The connecting part grows by 5 s per attempt but stops at 10 s: one attempt gives 5000 + 15000 =
// 20000 ms, two give 25000, and three or more still give 25000.
DWORD ReportBoundMs(int connectionAttempts) {
  const DWORD connecting = static_cast<DWORD>(connectionAttempts) * 5000;
  return (connecting < 10000 ? connecting : 10000) + 15000;
}

// ---- the minute ----------------------------------------------------------------------------

LocalTicks NextBoundary(LocalTicks ticks) {
  return StartOfMinute(ticks) + 60 * kTicksPerSecond;
}

bool WaitForLocalTime(LocalTicks ticks, DWORD limitMs) {
  return WaitUntil(limitMs, [ticks] { return LocalNow() >= ticks; });
}

// With 30 asked for at 14:03:40, only 20 s are left, so the wait lasts until the minute turns and
// 60 s are left. More than 60 can never be met and ends in false after kMinuteWaitMs.
bool WaitForRoomInMinute(int seconds) {
  return WaitUntil(kMinuteWaitMs, [seconds] {
    LocalTicks now = LocalNow();
    return NextBoundary(now) - now >= static_cast<LocalTicks>(seconds) * kTicksPerSecond;
  });
}

// 12300 ms gives 123 tenths, "12.3 s"; 12301 ms gives 124 tenths, "12.4 s".
std::string Seconds(DWORD milliseconds) {
  // Rounded up, so that "within 0.1 s" is never less than what was measured.
  const unsigned long tenths = (milliseconds + 99) / 100;
  char text[32];
  std::snprintf(text, sizeof text, "%lu.%lu s", tenths / 10, tenths % 10);
  return text;
}

// ---- whether the program answers -----------------------------------------------------------

ResponsivenessWatch::ResponsivenessWatch(HWND window)
    : window(window), stopping(false), longestWaitMs(0), answers(0), unanswered(0) {
  // The thread takes the desktop of its creator, where the program's windows are.
  HDESK desktop = GetThreadDesktop(GetCurrentThreadId());
  // Started in the constructor's body, when the atomics that Run uses already have their first
  // values.
  thread = std::thread([this, desktop] {
    // Must come before anything else on this thread: Windows refuses to change the desktop of a
    // thread that already owns windows or hooks.
    SetThreadDesktop(desktop);
    Run();
  });
}

ResponsivenessWatch::~ResponsivenessWatch() {
  Stop();
}

// May be called again, since a joined thread is no longer joinable. It can block for up to
// kGiveUpMs while a message is pending; afterwards the counters no longer change and can still be
// read.
void ResponsivenessWatch::Stop() {
  stopping = true;
  if (thread.joinable()) thread.join();
}

void ResponsivenessWatch::Run() {
  while (!stopping) {
    const ULONGLONG start = GetTickCount64();
    DWORD_PTR result = 0;
    const bool answered = SendMessageTimeoutA(window, WM_NULL, 0, 0, SMTO_NORMAL, kGiveUpMs, &result) != 0;
    const DWORD waited = static_cast<DWORD>(GetTickCount64() - start);
    // A window that is gone has ended with its program: nothing more to watch.
    if (!IsWindow(window)) break;
    // Counted only after the window check, so a send that failed because the window went away is
    // not taken for an unanswered message.
    if (answered) {
      ++answers;
    } else {
      ++unanswered;
    }
    // A message that timed out raises the maximum too. Only this thread writes it, so the separate
    // compare and store lose nothing.
    if (waited > longestWaitMs) longestWaitMs = waited;
    // A pause of 200 ms in slices of 40, so that Stop is noticed soon. At no more than about five
    // messages a second, 100 answers need some 20 s of watching.
    for (int i = 0; i < 5 && !stopping; ++i) Sleep(40);
  }
}

// The minimum count keeps a watch that hardly ran from passing. A wait of exactly `boundMs` still
// passes.
testing::AssertionResult ResponsivenessWatch::AnsweredThroughout(unsigned count, DWORD boundMs) const {
  if (unanswered > 0) {
    return testing::AssertionFailure() << unanswered << " messages were not answered within " << Seconds(kGiveUpMs);
  }
  if (answers < count) {
    return testing::AssertionFailure() << "only " << answers << " messages answered, " << count << " expected";
  }
  if (longestWaitMs > boundMs) {
    return testing::AssertionFailure() << "a message waited " << Seconds(longestWaitMs) << " for its answer, more than "
                                       << Seconds(boundMs);
  }
  return testing::AssertionSuccess();
}

// ---- one program per fault ----------------------------------------------------------------

FaultSubject::FaultSubject(const std::string& meterLines) : dialog(NULL) {
  meter.Configure(meterLines);
}

FaultSubject::~FaultSubject() {
  // The watch stops before the program goes, so the shutdown is not measured as a slow or missing
  // answer.
  if (watch) watch->Stop();
  app.reset();
}

testing::AssertionResult FaultSubject::Start(const std::string& logFile, const std::string& reportAddress) {
  if (!StoreSettings(logFile, reportAddress)) return testing::AssertionFailure() << "the settings cannot be stored";
  return StartWithStoredSettings();
}

testing::AssertionResult FaultSubject::StartWithStoredSettings() {
  // The program inherits the environment: this names its own meter's configuration.
  SetEnvironmentVariableA("DEWLARK_SIM_CONFIG", meter.ConfigPath().c_str());
  // On a second start the new object is constructed before the old one is destroyed, so the
  // earlier program must have ended by then.
  app.reset(new DewlarkApp(SimulatorFolder()));
  if (!app->IsStarted()) return testing::AssertionFailure() << "cannot start " << DewlarkExePath();
  dialog = app->WaitForDialog(20000);
  if (dialog == NULL) return testing::AssertionFailure() << "no dialog window within 20 s";
  // Each start gets a new watch with its counters at zero. Watch() dereferences this pointer, so
  // it needs a start that got this far.
  watch.reset(new ResponsivenessWatch(dialog));
  return testing::AssertionSuccess();
}

bool FaultSubject::ShowWindow() {
  // What the tray menu's item sends.
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(kMonitorAndSettingsCommand, 0), 0);
  return WaitUntil(5000, [this] { return IsWindowVisible(dialog) != FALSE; });
}

bool FaultSubject::Answers(DWORD limitMs) const {
  DWORD_PTR result = 0;
  return SendMessageTimeoutA(dialog, WM_NULL, 0, 0, SMTO_NORMAL, limitMs, &result) != 0;
}

std::size_t FaultSubject::ReadingCount() const {
  return meter.CallLog("GetTempHumidTrue").size();
}

// A reading is logged while its tick may still be running, so the count alone is not enough: the
// answer comes only when the thread takes messages again. Each half has the full limit, so 15000
// can mean up to 30 s.
bool FaultSubject::WaitForReadings(std::size_t count, DWORD limitMs) const {
  return WaitUntil(limitMs, [&] { return ReadingCount() >= count; }) && Answers(limitMs);
}

testing::AssertionResult FaultSubject::ExitsCleanly() {
  if (!app || !app->IsRunning()) return testing::AssertionFailure() << "the program is no longer running";
  if (watch) watch->Stop();
  // Starts as a failure, so a code that was never filled in cannot pass for 0.
  DWORD exitCode = 1;
  if (!app->ExitByCommand(&exitCode)) return testing::AssertionFailure() << "the program did not end on Exit";
  // Signed, so an exception code such as 0xC0000005 shows as -1073741819.
  if (exitCode != 0) return testing::AssertionFailure() << "exit code " << static_cast<long>(exitCode);
  return testing::AssertionSuccess();
}

// ---- the log file --------------------------------------------------------------------------

namespace {

bool IsNumberText(const std::string& text) {
  if (text == "nan" || text == "inf" || text == "-inf" || text == "-nan") return true;
  std::string::size_type i = text[0] == '-' ? 1 : 0;
  std::string::size_type point = text.find('.');
  // Demands a digit before the point and six places after it: "21.500000" has size 9 and its point
  // at 2, and 9 - 2 = 7. A second point fails in the loop below.
  if (point == std::string::npos || point == i || text.size() - point != 7) return false;
  for (; i < text.size(); ++i) {
    if (i != point && (text[i] < '0' || text[i] > '9')) return false;
  }
  return true;
}

}  // namespace

// Empty text is a valid log without records. On failure `records` keeps those before the bad line.
bool ParseLog(const std::string& text, std::vector<LogRecord>* records, std::string* problem) {
  records->clear();
  std::string::size_type start = 0;
  while (start < text.size()) {
    std::string::size_type end = text.find("\r\n", start);
    if (end == std::string::npos) {
      *problem = "a partial line at the end: \"" + text.substr(start) + "\"";
      return false;
    }
    LogRecord record;
    record.line = text.substr(start, end - start);
    start = end + 2;
    const std::string::size_type first = record.line.find(',');
    const std::string::size_type second = first == std::string::npos ? first : record.line.find(',', first + 1);
    // Exactly two commas, and no lone CR or LF within the line. The order matters: the time stamp
    // is cut out only once both commas are known to exist.
    if (second == std::string::npos || record.line.find(',', second + 1) != std::string::npos ||
        record.line.find_first_of("\r\n") != std::string::npos ||
        !ParseTimeStamp(record.line.substr(0, first), &record.stamp)) {
      *problem = "not a record: \"" + record.line + "\"";
      return false;
    }
    // In "2024/07/05 14:03:00,21.500000,40.250000" the commas are at 19 and 29, so this takes 9
    // characters from 20.
    record.temperature = record.line.substr(first + 1, second - first - 1);
    record.humidity = record.line.substr(second + 1);
    if (record.temperature.empty() || record.humidity.empty() || !IsNumberText(record.temperature) ||
        !IsNumberText(record.humidity)) {
      *problem = "a record whose values are not numbers: \"" + record.line + "\"";
      return false;
    }
    records->push_back(record);
  }
  return true;
}

testing::AssertionResult HasRecordsFor(const std::string& text, const std::vector<LocalTicks>& boundaries,
                                       const std::string& values) {
  std::vector<LogRecord> records;
  std::string problem;
  if (!ParseLog(text, &records, &problem)) return testing::AssertionFailure() << problem << " in\n" << text;
  // Equal sizes are settled first, as the loop indexes both vectors with one `i`.
  if (records.size() != boundaries.size()) {
    return testing::AssertionFailure() << records.size() << " records, " << boundaries.size() << " expected:\n" << text;
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    // For the boundary 14:04:00, stamps from 14:04:00 to 14:04:05 pass, both ends included.
    if (records[i].stamp < boundaries[i] || records[i].stamp > boundaries[i] + kBoundaryTickSlack) {
      return testing::AssertionFailure() << "record " << i + 1 << " is not stamped by the first tick after its minute's"
                                         << " boundary:\n"
                                         << text;
    }
    // Compared as text, so "21.5,40.25" does not match "21.500000,40.250000".
    if (!values.empty() && records[i].temperature + "," + records[i].humidity != values) {
      return testing::AssertionFailure() << "record " << i + 1 << " does not hold " << values << ":\n" << text;
    }
  }
  return testing::AssertionSuccess();
}

// ---- the reliability table ----------------------------------------------------------------

namespace {

std::string ProgramName() {
  char path[MAX_PATH] = "";
  GetModuleFileNameA(NULL, path, sizeof path);
  std::string name = path;
  std::string::size_type slash = name.find_last_of("\\/");
  if (slash != std::string::npos) name = name.substr(slash + 1);
  std::string::size_type dot = name.rfind('.');
  if (dot != std::string::npos) name = name.substr(0, dot);
  return name;
}

std::string TablePath() {
  return ArtifactPath("faults-" + ProgramName() + ".tsv");
}

// One line per row: no tab or line end may stand inside a field.
std::string Field(const std::string& text) {
  std::string field = text;
  for (char& c : field) {
    if (c == '\t' || c == '\r' || c == '\n') c = ' ';
  }
  // A dash keeps an empty column visible in the table.
  return field.empty() ? "-" : field;
}

bool AppendToFile(const std::string& path, const std::string& bytes) {
  // With append access alone, each write lands at the file's end, after the heading and earlier
  // rows.
  UniqueFile file(CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, NULL));
  if (!file.IsValid()) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL);
  return ok && written == bytes.size();
}

// Each run of a test program starts its part of the table afresh, so the table always shows the
// latest run.
class FaultTableEnvironment : public testing::Environment {
 public:
  void SetUp() override {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char head[128];
    std::snprintf(head, sizeof head, "# %s %04d-%02d-%02d %02d:%02d\n", ProgramName().c_str(), now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute);
    WriteWholeFile(TablePath(), head);
  }
};

// Registered during static initialization, before the tests run; googletest takes ownership and
// deletes it.
testing::Environment* const faultTableEnvironment = testing::AddGlobalTestEnvironment(new FaultTableEnvironment);

}  // namespace

FaultRow::FaultRow(const std::string& area, const std::string& fault) : area(area), fault(fault), failed(false) {}

// Runs on an early return from a failed ASSERT as well, so the row is still written. Only failures
// that went through Check mark it failed.
FaultRow::~FaultRow() {
  std::string line = Field(area) + "\t" + Field(fault) + "\t" + Field(did) + "\t" + Field(kept) + "\t" + Field(lost) +
                     "\t" + (failed ? "failed" : "passed") + "\n";
  AppendToFile(TablePath(), line);
}

// The failure is non-fatal: the test goes on, and later checks that hold do not clear the mark.
bool FaultRow::Check(const testing::AssertionResult& result) {
  if (result) return true;
  failed = true;
  ADD_FAILURE() << area << ", " << fault << ": " << result.message();
  return false;
}

bool FaultRow::Check(bool holds, const std::string& what) {
  // `<<` binds tighter than `?:`, so `what` is attached to the failure only.
  return Check(holds ? testing::AssertionSuccess() : testing::AssertionFailure() << what);
}

void FaultRow::Append(std::string& to, const std::string& text) {
  if (!to.empty()) to += "; ";
  to += text;
}
