// The log file on real files in a temporary folder: where records go, and that none is lost while
// the file cannot be written.

#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "common/unique_handle.h"
#include "outputs/kept_records_file.h"
#include "tests/log/log_file_fixture.h"
#include "tests/support/child_process.h"
#include "tests/support/test_files.h"

namespace {

const DWORD kDeadlineMs = 30000;

int CountEntries(const std::string& folder) {
  return static_cast<int>(FolderEntries(folder).size());
}

// log_file_holder.exe, another process that holds a file open until it is told to let go.
class FileHolder {
 public:
  ~FileHolder() {
    if (!process.IsValid()) return;
    SetEvent(release.Get());
    if (WaitForSingleObject(process.Get(), kDeadlineMs) != WAIT_OBJECT_0) TerminateProcess(process.Get(), 1);
  }

  // Starts the holder and waits until it has the file open.
  testing::AssertionResult Start(const char* mode, const std::string& path) {
    static LONG counter = 0;
    char name[96];
    std::snprintf(name, sizeof name, "dewlark-log-holder-%lu-%ld", GetCurrentProcessId(),
                  static_cast<long>(InterlockedIncrement(&counter)));
    std::string readyName = std::string(name) + "-ready";
    std::string releaseName = std::string(name) + "-release";
    ready.Reset(CreateEventA(NULL, TRUE, FALSE, readyName.c_str()));
    release.Reset(CreateEventA(NULL, TRUE, FALSE, releaseName.c_str()));
    if (!ready.IsValid() || !release.IsValid()) return testing::AssertionFailure() << "no events";

    std::string commandLine = "\"" + WindowsPathOf(LOG_FILE_HOLDER_UNIX) + "\" " + mode + " \"" + path + "\" " +
                              readyName + " " + releaseName;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started = {};
    if (!CreateProcessA(NULL, &commandLine[0], NULL, NULL, FALSE, 0, NULL, NULL, &startup, &started)) {
      return testing::AssertionFailure() << "cannot start " << commandLine << ": error " << GetLastError();
    }
    UniqueKernelHandle thread(started.hThread);  // of no use here: closed on the way out
    process.Reset(started.hProcess);

    HANDLE either[2] = {ready.Get(), process.Get()};
    DWORD woken = WaitForMultipleObjects(2, either, FALSE, kDeadlineMs);
    if (woken == WAIT_OBJECT_0) return testing::AssertionSuccess();
    if (woken == WAIT_OBJECT_0 + 1) return testing::AssertionFailure() << "the holder ended: exit " << ExitCode();
    return testing::AssertionFailure() << "the holder did not open the file in time";
  }

  // Lets go of the file; succeeds when the holder had it until then.
  testing::AssertionResult Release() {
    SetEvent(release.Get());
    if (WaitForSingleObject(process.Get(), kDeadlineMs) != WAIT_OBJECT_0) {
      return testing::AssertionFailure() << "the holder did not end in time";
    }
    DWORD exitCode = ExitCode();
    process.Reset();
    if (exitCode != 0) return testing::AssertionFailure() << "the holder ended with " << exitCode;
    return testing::AssertionSuccess();
  }

 private:
  DWORD ExitCode() const {
    DWORD code = 0;
    GetExitCodeProcess(process.Get(), &code);
    return code;
  }

  UniqueKernelHandle ready;
  UniqueKernelHandle release;
  UniqueKernelHandle process;
};

TEST_F(LogFileTest, CreatesAMissingFileWithNoHeader) {
  std::string path = folder.File("new.csv");
  ASSERT_FALSE(FileExists(path));
  SetPath(path);
  // A Friday, and milliseconds, neither of which is written.
  const SYSTEMTIME stamp = MakeSystemTime(2024, 7, 5, 14, 3, 0, 5, 999);
  box.WriteLogRecord(stamp, 24.5, 51.25);
  EXPECT_EQ("2024/07/05 14:03:00,24.500000,51.250000\r\n", ReadWholeFile(path));
  EXPECT_EQ(0u, Kept());
}

struct ExistingCase {
  const char* name;
  const char* bytes;
};

void PrintTo(const ExistingCase& c, std::ostream* os) {
  *os << c.name;
}

class LogFileAppendTest : public LogFileTest, public testing::WithParamInterface<ExistingCase> {};

TEST_P(LogFileAppendTest, RecordsFollowTheLastByte) {
  std::string path = folder.File("log.csv");
  ASSERT_TRUE(WriteWholeFile(path, GetParam().bytes));
  SetPath(path);
  WriteMinute(0);
  WriteMinute(1);
  EXPECT_EQ(GetParam().bytes + Lines(0, 2), ReadWholeFile(path));
}

const ExistingCase kExistingCases[] = {
    {"EmptyFile", ""},
    {"WholeLines", "2024/07/01 00:00:00,1.000000,2.000000\r\nanything else\r\n"},
    {"NoLineEnd", "2024/07/01 00:00:00,1.0"},
    {"EndsInCarriageReturn", "a line\r"},
};

INSTANTIATE_TEST_SUITE_P(Existing, LogFileAppendTest, testing::ValuesIn(kExistingCases),
                         [](const testing::TestParamInfo<ExistingCase>& info) { return std::string(info.param.name); });

// With the current folder set to the temporary one, a program that fell back on some file name
// of its own would leave it there.
TEST_F(LogFileTest, AnEmptySettingTouchesNoFileAndDropsWhatIsKept) {
  SetPath(folder.File("later\\log.csv"));
  WriteMinute(0);
  WriteMinute(1);
  ASSERT_EQ(2u, Kept());

  char previousFolder[MAX_PATH];
  ASSERT_GT(GetCurrentDirectoryA(sizeof previousFolder, previousFolder), 0u);
  ASSERT_TRUE(SetCurrentDirectoryA(folder.Path().c_str()));
  SetPath("");
  WriteMinute(2);
  SetCurrentDirectoryA(previousFolder);
  EXPECT_EQ(0u, Kept());
  EXPECT_EQ(0, CountEntries(folder.Path()));

  ASSERT_TRUE(CreateDirectoryA(folder.File("later").c_str(), NULL));
  SetPath(folder.File("later\\log.csv"));
  WriteMinute(3);
  EXPECT_EQ(Lines(3, 1), ReadWholeFile(folder.File("later\\log.csv")));
}

TEST_F(LogFileTest, ANewPathReceivesWhatIsKept) {
  SetPath(folder.File("gone\\log.csv"));
  WriteMinute(0);
  WriteMinute(1);
  ASSERT_EQ(2u, Kept());
  SetPath(folder.File("other.csv"));
  WriteMinute(2);
  EXPECT_EQ(Lines(0, 3), ReadWholeFile(folder.File("other.csv")));
  EXPECT_EQ(0u, Kept());
}

TEST_F(LogFileTest, AViewerWithReadAndWriteSharingDoesNotStopRecords) {
  std::string path = folder.File("log.csv");
  ASSERT_TRUE(WriteWholeFile(path, "before\r\n"));
  FileHolder viewer;
  ASSERT_TRUE(viewer.Start("viewer", path));
  SetPath(path);
  WriteMinute(0);
  WriteMinute(1);
  EXPECT_EQ(0u, Kept());
  EXPECT_EQ("before\r\n" + Lines(0, 2), ReadWholeFile(path));
  EXPECT_TRUE(viewer.Release());
}

// A write that the system refuses after the file opened keeps the record, and nothing of it is
// left behind.
TEST_F(LogFileTest, AFailedWriteKeepsTheRecord) {
  SetPath("Z:\\dev\\full");
  WriteMinute(0);
  WriteMinute(1);
  ASSERT_EQ(2u, Kept());
  std::string path = folder.File("log.csv");
  SetPath(path);
  WriteMinute(2);
  EXPECT_EQ(Lines(0, 3), ReadWholeFile(path));
}

TEST_F(LogFileTest, KeepsAtMostAWeekOfRecords) {
  SetPath(folder.File("later\\log.csv"));
  const int kWritten = 10085;
  for (int i = 0; i < kWritten; ++i) WriteMinute(i);
  EXPECT_EQ(10080u, Kept());
  ASSERT_TRUE(CreateDirectoryA(folder.File("later").c_str(), NULL));
  WriteMinute(kWritten);
  // The new record pushed out one more of the oldest: 10,086 written, the first 6 gone.
  EXPECT_EQ(Lines(6, 10080), ReadWholeFile(folder.File("later\\log.csv")));
  EXPECT_EQ(0u, Kept());
}

// Something keeps the records out for a while, then goes away: the file must hold, after its
// earlier bytes, every record in order, each once and whole.
enum class Obstacle { kMissingFolder, kHeldWithoutSharing };

struct ObstacleCase {
  const char* name;
  Obstacle obstacle;
};

void PrintTo(const ObstacleCase& c, std::ostream* os) {
  *os << c.name;
}

class LogFileObstacleTest : public LogFileTest, public testing::WithParamInterface<ObstacleCase> {
 protected:
  std::string path;
  std::string before;
  FileHolder holder;

  void PutUp() {
    switch (GetParam().obstacle) {
      case Obstacle::kMissingFolder:
        path = folder.File("later\\log.csv");
        break;
      case Obstacle::kHeldWithoutSharing:
        path = folder.File("log.csv");
        before = "before\r\n";
        ASSERT_TRUE(WriteWholeFile(path, before));
        ASSERT_TRUE(holder.Start("exclusive", path));
        break;
    }
  }

  void TakeDown() {
    switch (GetParam().obstacle) {
      case Obstacle::kMissingFolder:
        ASSERT_TRUE(CreateDirectoryA(folder.File("later").c_str(), NULL));
        break;
      case Obstacle::kHeldWithoutSharing:
        ASSERT_TRUE(holder.Release());
        break;
    }
  }
};

TEST_P(LogFileObstacleTest, LosesNothingThatComesBackLater) {
  ASSERT_NO_FATAL_FAILURE(PutUp());
  SetPath(path);
  for (int i = 0; i < 3; ++i) WriteMinute(i);
  EXPECT_EQ(3u, Kept());
  ASSERT_NO_FATAL_FAILURE(TakeDown());
  EXPECT_EQ(before, ReadWholeFile(path)) << "nothing may be written while the file is closed to us";
  WriteMinute(3);
  EXPECT_EQ(before + Lines(0, 4), ReadWholeFile(path));
  EXPECT_EQ(0u, Kept());
}

const ObstacleCase kObstacleCases[] = {
    {"MissingFolder", Obstacle::kMissingFolder},
    {"HeldWithoutSharing", Obstacle::kHeldWithoutSharing},
};

INSTANTIATE_TEST_SUITE_P(Obstacles, LogFileObstacleTest, testing::ValuesIn(kObstacleCases),
                         [](const testing::TestParamInfo<ObstacleCase>& info) { return std::string(info.param.name); });

// ---- the records kept over an end of the program -------------------------------------------

class KeptRecordsTest : public LogFileTest {
 protected:
  void SetUp() override { DeleteFileA(SavedRecordsPath().c_str()); }
  void TearDown() override { DeleteFileA(SavedRecordsPath().c_str()); }
  bool Save(const std::string& text) {
    const std::string path = SavedRecordsPath();
    CreateDirectoryA(path.substr(0, path.find_last_of('\\')).c_str(), NULL);
    return WriteWholeFile(path, text);
  }
};

// One run ends while the file cannot be written; the next start can write it: every record comes
// once, in order, and the saved file goes as soon as its records are in the log.
TEST_F(KeptRecordsTest, RecordsKeptAtAnEndGoIntoTheLogOnceBeforeTheNextStartsFirstRecord) {
  const std::string path = folder.File("later\\log.csv");
  SetPath(path);
  box.RestoreKeptRecords();
  WriteMinute(0);
  WriteMinute(1);
  box.KeepRecordsForNextStart();
  EXPECT_EQ(Lines(0, 2), ReadWholeFile(SavedRecordsPath()));
  // The session's end and then the window's: the second changes nothing.
  box.KeepRecordsForNextStart();
  EXPECT_EQ(Lines(0, 2), ReadWholeFile(SavedRecordsPath()));

  ASSERT_TRUE(CreateDirectoryA(folder.File("later").c_str(), NULL));
  {
    MainDialogBox next(GetModuleHandleA(NULL), devices);
    MainDialogBoxProbe::OutputFilename(next) = path;
    next.RestoreKeptRecords();
    EXPECT_EQ(2u, MainDialogBoxProbe::Backlog(next).Size());
    EXPECT_TRUE(FileExists(SavedRecordsPath())) << "the file must stay until its records are in the log";
    next.WriteLogRecord(MinuteStamp(2), 2, 50.0);
    EXPECT_EQ(Lines(0, 3), ReadWholeFile(path));
    EXPECT_FALSE(FileExists(SavedRecordsPath())) << "records that are in the log must leave the file";
    next.KeepRecordsForNextStart();
    EXPECT_FALSE(FileExists(SavedRecordsPath()));
  }
  MainDialogBox third(GetModuleHandleA(NULL), devices);
  MainDialogBoxProbe::OutputFilename(third) = path;
  third.RestoreKeptRecords();
  third.WriteLogRecord(MinuteStamp(3), 3, 50.0);
  EXPECT_EQ(Lines(0, 4), ReadWholeFile(path)) << "no record may come twice";
}

// The end tries one last write first: a file that takes records again by then gets them, and
// nothing is saved.
TEST_F(KeptRecordsTest, TheEndsLastWriteTakesWhatItCanAndSavesNothing) {
  SetPath(folder.File("later\\log.csv"));
  WriteMinute(0);
  ASSERT_TRUE(CreateDirectoryA(folder.File("later").c_str(), NULL));
  box.KeepRecordsForNextStart();
  EXPECT_EQ(Lines(0, 1), ReadWholeFile(folder.File("later\\log.csv")));
  EXPECT_EQ(0u, Kept());
  EXPECT_FALSE(FileExists(SavedRecordsPath()));
}

TEST_F(KeptRecordsTest, AtMostAWeekOfRecordsComesBack) {
  ASSERT_TRUE(Save(Lines(0, 10085)));
  box.RestoreKeptRecords();
  EXPECT_EQ(10080u, Kept());
  SetPath(folder.File("log.csv"));
  WriteMinute(10085);
  // The oldest five stayed out, and the new record pushed out one more.
  EXPECT_EQ(Lines(6, 10080), ReadWholeFile(folder.File("log.csv")));
}

// A damaged file, or one of another's making, gives only its records; every other line is
// skipped and told, and nothing breaks.
TEST_F(KeptRecordsTest, ADamagedFileGivesOnlyItsRecordsInOrder) {
  const std::string text = "junk\r\n" + Lines(0, 1) + "2024/07/01 00:01:00,1.000000\r\n" + std::string("\0\r\n", 3) +
                           Lines(2, 1) + "\xff\xfe\x01";
  ASSERT_TRUE(Save(text));
  LogBacklog loaded;
  std::vector<std::string> problems;
  EXPECT_TRUE(LoadKeptRecords(SavedRecordsPath(), loaded, &problems));
  EXPECT_EQ(Lines(0, 1) + Lines(2, 1), loaded.Text());
  EXPECT_EQ((std::vector<std::string>{
                "line 1 is not a log record and was skipped", "line 3 is not a log record and was skipped",
                "line 4 is not a log record and was skipped", "line 6 has no line end and was skipped"}),
            problems);

  box.RestoreKeptRecords();
  SetPath(folder.File("log.csv"));
  WriteMinute(3);
  EXPECT_EQ(Lines(0, 1) + Lines(2, 2), ReadWholeFile(folder.File("log.csv")));
  EXPECT_FALSE(FileExists(SavedRecordsPath()));
}

TEST_F(KeptRecordsTest, SavedRecordsLoadBackAfterWhatIsKeptAndNoRecordsRemoveTheFile) {
  const std::string path = folder.File("kept.csv");
  LogBacklog records;
  records.Keep(Lines(0, 1));
  records.Keep(Lines(1, 1));
  ASSERT_TRUE(SaveKeptRecords(path, records));
  EXPECT_EQ(Lines(0, 2), ReadWholeFile(path));
  EXPECT_EQ(1, CountEntries(folder.Path())) << "the file written beside it was left behind";

  LogBacklog loaded;
  loaded.Keep(Lines(5, 1));
  std::vector<std::string> problems;
  EXPECT_TRUE(LoadKeptRecords(path, loaded, &problems));
  EXPECT_EQ(Lines(5, 1) + Lines(0, 2), loaded.Text());
  EXPECT_TRUE(problems.empty());

  ASSERT_TRUE(SaveKeptRecords(path, LogBacklog()));
  EXPECT_FALSE(FileExists(path));
  EXPECT_TRUE(SaveKeptRecords(path, LogBacklog())) << "no file to remove is no failure";
  EXPECT_FALSE(LoadKeptRecords(path, loaded, &problems));
  EXPECT_TRUE(problems.empty());
}

// A file that cannot be read is not taken, and so never removed: its records may still come.
TEST_F(KeptRecordsTest, AFileThatCannotBeReadIsToldAndLeftAsItIs) {
  const std::string path = folder.File("kept.csv");
  ASSERT_TRUE(WriteWholeFile(path, Lines(0, 1)));
  FileHolder holder;
  ASSERT_TRUE(holder.Start("exclusive", path));
  LogBacklog loaded;
  std::vector<std::string> problems;
  EXPECT_FALSE(LoadKeptRecords(path, loaded, &problems));
  EXPECT_TRUE(loaded.IsEmpty());
  ASSERT_EQ(1u, problems.size());
  EXPECT_EQ(0u, problems[0].find("the file cannot be opened (error ")) << problems[0];
  ASSERT_TRUE(holder.Release());
  EXPECT_EQ(Lines(0, 1), ReadWholeFile(path));
}

}  // namespace
