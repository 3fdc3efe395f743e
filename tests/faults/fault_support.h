#ifndef DEWLARK_TESTS_FAULTS_FAULT_SUPPORT_H
#define DEWLARK_TESTS_FAULTS_FAULT_SUPPORT_H

// What every fault test needs around the real dewlark.exe: the minute's boundaries, a watch on
// whether its one thread still answers, one started program per fault with its own meter and
// files, the records of its log file, and a row of the reliability table for each fault.

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/e2e/dewlark_app.h"
#include "tests/e2e/time_stamps.h"
#include "tests/support/simulator_control.h"
#include "tests/support/unix_commands.h"
#include "tests/support/test_files.h"

// Room for Wine's own work and a loaded machine on top of every bound the program sets itself.
const DWORD kSlackMs = 5000;
// The report holds the program's one thread for at most 5 s per connection attempt, 10 s for all
// of them, and 15 s for everything after the connection is made; the name lookup aside, which
// lasts as long as the resolver waits.
DWORD ReportBoundMs(int connectionAttempts);
// A tick that neither waits for the network nor for a slow meter is over within this.
const DWORD kQuickTickBoundMs = kSlackMs;
// The first tick after a boundary comes within a second; a loaded machine may delay it.
const LocalTicks kBoundaryTickSlack = 5 * kTicksPerSecond;
// The longest a wait for the next boundary can take.
const DWORD kMinuteWaitMs = 75000;

// ---- the minute ----------------------------------------------------------------------------

// The first boundary of the minute after `ticks`.
LocalTicks NextBoundary(LocalTicks ticks);
// Waits until the local time has reached `ticks`; false when that is more than `limitMs` away.
bool WaitForLocalTime(LocalTicks ticks, DWORD limitMs);
// Waits (at most a minute) until at least `seconds` are left before the next boundary, so that
// what is started now is ready before it.
bool WaitForRoomInMinute(int seconds);
// "12.3 s", rounded up to the tenth
std::string Seconds(DWORD milliseconds);

// ---- whether the program answers -----------------------------------------------------------

// Sends WM_NULL to a window again and again from a thread of its own and remembers the longest
// wait for the answer. Every window answers WM_NULL at once when its thread takes messages, so a
// long wait is exactly the time the program's one thread was held up (by a report, a file, the
// meter). A message not answered within kGiveUpMs counts as unanswered.
class ResponsivenessWatch {
 public:
  static const DWORD kGiveUpMs = 60000;

  explicit ResponsivenessWatch(HWND window);
  ~ResponsivenessWatch();
  ResponsivenessWatch(const ResponsivenessWatch&) = delete;
  ResponsivenessWatch& operator=(const ResponsivenessWatch&) = delete;

  void Stop();
  DWORD LongestWaitMs() const { return longestWaitMs; }
  unsigned AnswerCount() const { return answers; }
  unsigned UnansweredCount() const { return unanswered; }
  // True when the window has answered at least `count` messages so far and none went unanswered.
  testing::AssertionResult AnsweredThroughout(unsigned count, DWORD boundMs) const;

 private:
  void Run();

  HWND window;
  std::atomic<bool> stopping;
  std::atomic<DWORD> longestWaitMs;
  std::atomic<unsigned> answers;
  std::atomic<unsigned> unanswered;
  std::thread thread;
};

// ---- one program per fault ----------------------------------------------------------------

// One run of dewlark.exe for one fault: its own stand-in meter, a folder for its files, the
// settings it starts with, and a watch on its window from the moment the window exists.
class FaultSubject {
 public:
  explicit FaultSubject(const std::string& meterLines);
  ~FaultSubject();
  FaultSubject(const FaultSubject&) = delete;
  FaultSubject& operator=(const FaultSubject&) = delete;

  // Stores the two settings, starts the program with this meter and waits for its dialog, which
  // has read the settings by the time it exists.
  testing::AssertionResult Start(const std::string& logFile, const std::string& reportAddress);
  // Starts with whatever the registry holds now.
  testing::AssertionResult StartWithStoredSettings();

  SimulatorControl& Meter() { return meter; }
  const TempFolder& Files() const { return files; }
  DewlarkApp& App() { return *app; }
  HWND Dialog() const { return dialog; }
  ResponsivenessWatch& Watch() { return *watch; }

  // The tray menu's "Monitor and Settings" command; true once the window is shown.
  bool ShowWindow();
  // True when the program has finished what it was doing and answers within `limitMs`.
  bool Answers(DWORD limitMs) const;
  // The readings the program has asked the meter for so far.
  std::size_t ReadingCount() const;
  // Waits until the program has asked for `count` readings and finished that tick.
  bool WaitForReadings(std::size_t count, DWORD limitMs) const;
  // Still running, then ended by its own Exit command with exit code 0.
  testing::AssertionResult ExitsCleanly();

 private:
  SimulatorControl meter;
  TempFolder files;
  std::unique_ptr<DewlarkApp> app;  // ends before the meter's and the log's files go
  HWND dialog;
  std::unique_ptr<ResponsivenessWatch> watch;
};

// ---- the log file --------------------------------------------------------------------------

struct LogRecord {
  std::string line;  // without its CR LF
  LocalTicks stamp;
  std::string temperature;
  std::string humidity;
};

// Every record of a log text; false (with `problem` set) when any line is not a whole record:
// time stamp, two numbers, CR LF.
bool ParseLog(const std::string& text, std::vector<LogRecord>* records, std::string* problem);
// The log holds exactly one record for each boundary in `boundaries`, in order, each stamped by
// the first tick after its boundary, with the given values (any values when `values` is empty).
testing::AssertionResult HasRecordsFor(const std::string& text, const std::vector<LocalTicks>& boundaries,
                                       const std::string& values);

// ---- the reliability table ----------------------------------------------------------------

// One row of the reliability table (docs/reliability.md, made by scripts/reliability-table):
// a fault, what the program did, what was kept and what was lost. The texts are built from what
// the test measured. The row is written when it goes, into faults-<program>.tsv among the test
// artifacts, and marked failed when any of its checks failed.
class FaultRow {
 public:
  FaultRow(const std::string& area, const std::string& fault);
  ~FaultRow();
  FaultRow(const FaultRow&) = delete;
  FaultRow& operator=(const FaultRow&) = delete;

  // A check of this fault: fails the running test with the row's name when it does not hold.
  bool Check(const testing::AssertionResult& result);
  bool Check(bool holds, const std::string& what);
  void Did(const std::string& text) { Append(did, text); }
  void Kept(const std::string& text) { Append(kept, text); }
  void Lost(const std::string& text) { Append(lost, text); }
  bool Failed() const { return failed; }

 private:
  static void Append(std::string& to, const std::string& text);

  std::string area;
  std::string fault;
  std::string did;
  std::string kept;
  std::string lost;
  bool failed;
};

#endif
