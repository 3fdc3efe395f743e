// Another program (a spreadsheet, say) holds the log file open for three minutes and shares
// nothing. The program cannot write those minutes' records, keeps them, and writes them all, in
// order, with the first record after the file is released. Four boundaries of the minute: the
// longest of the fault tests, so it runs on its own.

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/e2e/desktop.h"
#include "tests/support/wait.h"
#include "common/unique_handle.h"
#include "tests/faults/fault_support.h"

namespace {

testing::Environment* const desktopEnvironment = testing::AddGlobalTestEnvironment(new TestDesktopEnvironment);

const char kValues[] = "21.500000,40.250000";
const DWORD kHoldMs = 3 * 60 * 1000;
// With the window hidden each boundary takes two readings: the log's and the report's.
const std::size_t kReadingsPerBoundary = 2;

LONGLONG SizeOf(HANDLE file) {
  LARGE_INTEGER size = {};
  return GetFileSizeEx(file, &size) ? size.QuadPart : -1;
}

TEST(LogHeldFaultTest, RecordsOfMinutesWhileAnotherProgramHoldsTheFileAllComeInOrderAfterTheRelease) {
  FaultRow row("Log file", "Held open by another process that shares nothing, for three minutes, then released");
  FaultSubject subject("id = HELD-METER\nvalues = 21.5,40.25\n");
  const std::string path = subject.Files().File("held.csv");

  ASSERT_TRUE(WaitForRoomInMinute(25));
  ASSERT_TRUE(row.Check(subject.Start(path, "")));
  // As a spreadsheet does: read and write access, no sharing, the file made if it is missing.
  UniqueKernelHandle holder(
      CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
  ASSERT_TRUE(holder.IsValid());
  const ULONGLONG heldFrom = GetTickCount64();
  std::vector<LocalTicks> boundaries(1, NextBoundary(LocalNow()));
  ASSERT_LT(LocalNow() + kTicksPerSecond, boundaries[0]) << "the file was taken too close to the boundary";

  // Three boundaries while the file is held: nothing can reach it.
  for (int minute = 0; minute < 3; ++minute) {
    if (minute > 0) boundaries.push_back(boundaries.back() + 60 * kTicksPerSecond);
    ASSERT_TRUE(WaitForLocalTime(boundaries.back(), kMinuteWaitMs));
    row.Check(subject.WaitForReadings(kReadingsPerBoundary * boundaries.size(), 15000),
              "no reading after boundary " + std::to_string(minute + 1));
    row.Check(SizeOf(holder.Get()) == 0, "the held file was written to");
  }
  ASSERT_TRUE(WaitUntil(kMinuteWaitMs, [&] { return GetTickCount64() - heldFrom >= kHoldMs; }));
  holder.Reset();
  const DWORD heldMs = static_cast<DWORD>(GetTickCount64() - heldFrom);

  // The next record brings the three kept ones with it, before itself.
  boundaries.push_back(NextBoundary(LocalNow()));
  ASSERT_TRUE(WaitForLocalTime(boundaries.back(), kMinuteWaitMs));
  row.Check(WaitUntil(15000, [&] { return ReadWholeFile(path).size() >= 4 * 41; }), "no records after the release");
  row.Check(subject.Answers(kQuickTickBoundMs), "the window does not answer after the release");
  row.Check(HasRecordsFor(ReadWholeFile(path), boundaries, kValues));
  row.Check(subject.Watch().AnsweredThroughout(600, kQuickTickBoundMs));
  row.Check(subject.ExitsCleanly());

  row.Did("could not open the file for " + Seconds(heldMs) + " (3 records due); wrote them, in order, with the " +
          "first record after the release; the window always answered within " +
          Seconds(subject.Watch().LongestWaitMs()));
  row.Kept("all 4 records, each stamped with its own minute");
  row.Lost("nothing");
}

}  // namespace
