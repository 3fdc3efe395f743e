// The log file is held by another program when Dewlark ends: by its Exit command (as the
// installer's update ends it too), or with the user's session, when the system sends
// WM_ENDSESSION and then ends the process. The record it could not write waits in a file of its
// own, and the next start puts it into the log before its own first record: every record once,
// in order. A saved file that was damaged gives up only its bad lines.
//
// Both programs run at once, over the same two boundaries. Only one copy at a time can own the
// user's saved file, so the test moves each program's file aside as soon as it is written, and
// puts it back just before that program starts again.

#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <string>
#include <vector>

#include "tests/e2e/desktop.h"
#include "tests/support/wait.h"
#include "common/unique_handle.h"
#include "tests/faults/fault_support.h"

namespace {

testing::Environment* const desktopEnvironment = testing::AddGlobalTestEnvironment(new TestDesktopEnvironment);

const char kMeterLines[] = "id = KEPT-METER\nvalues = 21.5,40.25\n";
const char kValues[] = "21.500000,40.250000";
const std::size_t kReadingsPerBoundary = 2;

// Lines that are not records, as a damaged file or one of another's making holds them.
const char kDamage[] = "not a record\r\n2024/07/05 14:03:00,24.500000\r\n\x01\x02\xff\r\n";
const char kCutLastLine[] = "2024/07/05 14:04:00,1.000000,2.000000";
const std::size_t kDamagedLines = 4;

// The way the program ends while its log is held.
enum class End { kExit, kSession };

struct KeptRun {
  explicit KeptRun(End end) : end(end), subject(kMeterLines) {}
  End end;
  FaultSubject subject;
  UniqueKernelHandle holder;  // the other program's hold on the log file
  std::string saved;          // what its end left in the saved file
  std::string LogPath() const { return subject.Files().File("held.csv"); }
  std::string Aside() const { return subject.Files().File("kept-aside.csv"); }
};

// What the system does at the end of a session: asks, tells, then ends the process.
testing::AssertionResult EndSession(FaultSubject& subject) {
  subject.Watch().Stop();
  DWORD_PTR allowed = 0;
  if (!SendMessageTimeoutA(subject.Dialog(), WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &allowed)) {
    return testing::AssertionFailure() << "WM_QUERYENDSESSION was not answered";
  }
  if (allowed == FALSE) return testing::AssertionFailure() << "the program refused the end of the session";
  DWORD_PTR ignored = 0;
  if (!SendMessageTimeoutA(subject.Dialog(), WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 10000, &ignored)) {
    return testing::AssertionFailure() << "WM_ENDSESSION was not answered";
  }
  UniqueKernelHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, subject.App().ProcessId()));
  if (!process.IsValid()) return testing::AssertionFailure() << "the program's process cannot be opened";
  const bool ended = TerminateProcess(process.Get(), 1) && WaitForSingleObject(process.Get(), 10000) == WAIT_OBJECT_0;
  return ended ? testing::AssertionSuccess() : testing::AssertionFailure() << "the process did not end";
}

TEST(KeptRecordsFaultTest, RecordsKeptAtAnEndComeBackOnceAndInOrderAtTheNextStart) {
  const std::string savedPath = SavedRecordsPath();
  ASSERT_FALSE(savedPath.empty());
  DeleteFileA(savedPath.c_str());
  KeptRun exitRun(End::kExit);
  KeptRun sessionRun(End::kSession);
  KeptRun* runs[] = {&exitRun, &sessionRun};

  ASSERT_TRUE(WaitForRoomInMinute(30));
  for (KeptRun* run : runs) {
    // As a spreadsheet does: read and write access, no sharing, the file made if it is missing.
    run->holder.Reset(CreateFileA(run->LogPath().c_str(), GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, NULL));
    ASSERT_TRUE(run->holder.IsValid());
    ASSERT_TRUE(run->subject.Start(run->LogPath(), ""));
  }
  const LocalTicks first = NextBoundary(LocalNow());
  ASSERT_LT(LocalNow() + kTicksPerSecond, first) << "the programs took until the boundary to start";
  const LocalTicks second = first + 60 * kTicksPerSecond;

  // The first minute's record cannot be written; then each program ends its own way.
  ASSERT_TRUE(WaitForLocalTime(first, kMinuteWaitMs));
  for (KeptRun* run : runs) EXPECT_TRUE(run->subject.WaitForReadings(kReadingsPerBoundary, 15000));
  ASSERT_TRUE(exitRun.subject.ExitsCleanly());
  exitRun.saved = ReadWholeFile(savedPath);
  ASSERT_TRUE(MoveFileA(savedPath.c_str(), exitRun.Aside().c_str())) << "Exit left no saved records";
  ASSERT_TRUE(EndSession(sessionRun.subject));
  sessionRun.saved = ReadWholeFile(savedPath);
  ASSERT_TRUE(MoveFileA(savedPath.c_str(), sessionRun.Aside().c_str())) << "the session's end left no saved records";
  ASSERT_TRUE(WriteWholeFile(sessionRun.Aside(), kDamage + sessionRun.saved + kCutLastLine));

  // Released, and started again, each with its own saved file back in place.
  for (KeptRun* run : runs) {
    EXPECT_EQ(0u, GetFileSize(run->holder.Get(), NULL)) << "the held file was written to";
    run->holder.Reset();
    ASSERT_TRUE(MoveFileExA(run->Aside().c_str(), savedPath.c_str(), MOVEFILE_REPLACE_EXISTING));
    // Its settings stored again: the registry holds the last program's, and each has its own log.
    ASSERT_TRUE(run->subject.Start(run->LogPath(), ""));
  }
  const bool savedFileStaysUntilWritten = FileExists(savedPath);
  ASSERT_LT(LocalNow() + kTicksPerSecond, second) << "the programs took until the next boundary to start again";

  ASSERT_TRUE(WaitForLocalTime(second, kMinuteWaitMs));
  for (KeptRun* run : runs) {
    EXPECT_TRUE(run->subject.WaitForReadings(2 * kReadingsPerBoundary, 15000));
    const std::string path = run->LogPath();
    EXPECT_TRUE(WaitUntil(15000, [&] { return ReadWholeFile(path).size() >= 2 * 41; }));
  }

  for (KeptRun* run : runs) {
    const bool exited = run->end == End::kExit;
    FaultRow row("Log file", exited ? "Held by another process when the program is ended by Exit; released, and "
                                      "the program started again"
                                    : "Held by another process when the user's session ends (WM_ENDSESSION, then "
                                      "the process is ended); released, and the program started again");
    row.Check(HasRecordsFor(run->saved, {first}, kValues));
    row.Check(savedFileStaysUntilWritten, "the saved records went before they were in the log");
    row.Check(HasRecordsFor(ReadWholeFile(run->LogPath()), {first, second}, kValues));
    row.Check(!FileExists(savedPath), "the saved records stayed after they were written");
    row.Check(run->subject.Watch().AnsweredThroughout(100, kQuickTickBoundMs));
    row.Check(run->subject.ExitsCleanly());
    row.Check(!FileExists(savedPath), "the end after the records were written saved them again");
    row.Did(std::string("saved the record it could not write at its ") + (exited ? "Exit" : "session's end") +
            " in its own file (" + std::to_string(run->saved.size()) +
            " bytes, written whole and moved into place); the next start wrote it before its own first record and "
            "removed the file; the window always answered within " +
            Seconds(run->subject.Watch().LongestWaitMs()));
    row.Kept("both records, in order, each once");
    row.Lost("nothing");
  }

  FaultRow damaged("Log file",
                   "Saved records damaged before the next start: lines that are not records, a last "
                   "line without its line end");
  damaged.Check(HasRecordsFor(ReadWholeFile(sessionRun.LogPath()), {first, second}, kValues));
  damaged.Did("skipped the " + std::to_string(kDamagedLines) +
              " bad lines (each told in a debugger line), took the one whole record and wrote it before its own");
  damaged.Kept("the saved record; the next minute's record");
  damaged.Lost("the damaged lines, including a record cut before its line end");
  DeleteFileA(savedPath.c_str());
}

}  // namespace
