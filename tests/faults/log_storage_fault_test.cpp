// The place the log file lives fails for a minute: the disk is made read-only, the folder is
// removed, the disk is full. One program per fault, all at once; each keeps its minute's record
// and writes it, whole and in order, once the file can be written again. Made for real in the
// private mount namespace of the test run: a read-only bind mount (Wine runs as root here, and
// root writes a file with the read-only attribute, so the attribute would prove nothing) and a
// small memory disk.

#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/e2e/desktop.h"
#include "tests/support/wait.h"
#include "tests/faults/fault_support.h"

namespace {

testing::Environment* const desktopEnvironment = testing::AddGlobalTestEnvironment(new TestDesktopEnvironment);

const char kValues[] = "21.500000,40.250000";
const char kEarlierRecord[] = "2024/07/05 14:03:00,24.500000,51.250000\r\n";
const std::size_t kRecordBytes = 41;
const std::size_t kReadingsPerBoundary = 2;

// One storage fault: how it is made before the first boundary and undone after that minute's
// tick, what the folder holds before it, and what the log must hold while it lasts.
struct StorageCase {
  std::string fault;
  std::string logPath;
  std::string before;  // the log's bytes before the fault
  std::function<testing::AssertionResult()> make;
  std::function<testing::AssertionResult()> undo;
  std::function<bool()> untouched;  // the log shows nothing of the first minute
};

struct StorageRun {
  StorageRun() : subject("id = STORAGE-METER\nvalues = 21.5,40.25\n") {}
  FaultSubject subject;
  std::unique_ptr<UnixMount> mount;
  StorageCase storage;
};

TEST(LogStorageFaultTest, ARecordThatCannotBeWrittenComesWholeAndInOrderWhenTheFileCanBeWrittenAgain) {
  ASSERT_TRUE(InPrivateNamespace());
  std::vector<std::unique_ptr<StorageRun>> runs;

  {  // a disk that turns read-only
    std::unique_ptr<StorageRun> run(new StorageRun);
    const std::string folder = run->subject.Files().File("disk");
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL));
    const std::string unixFolder = UnixPathOf(folder);
    run->mount.reset(new UnixMount(unixFolder, run->subject.Files()));
    UnixMount* mount = run->mount.get();
    const std::string path = folder + "\\log.csv";
    run->storage = {"Disk of the log file made read-only for a minute, then writable again",
                    path,
                    kEarlierRecord,
                    [mount, unixFolder] {
                      return mount->Make("mount --bind '" + unixFolder + "' '" + unixFolder +
                                         "' && mount -o remount,bind,ro '" + unixFolder + "'");
                    },
                    [mount, unixFolder] { return mount->Run("mount -o remount,bind,rw '" + unixFolder + "'"); },
                    [path] { return ReadWholeFile(path) == kEarlierRecord; }};
    runs.push_back(std::move(run));
  }
  {  // the folder removed and made again
    std::unique_ptr<StorageRun> run(new StorageRun);
    const std::string folder = run->subject.Files().File("logs");
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL));
    const std::string path = folder + "\\log.csv";
    run->storage = {"Folder of the log file removed for a minute, then made again (empty)",
                    path,
                    "",
                    [folder, path] {
                      DeleteFileA(path.c_str());
                      return RemoveDirectoryA(folder.c_str())
                                 ? testing::AssertionSuccess()
                                 : testing::AssertionFailure() << "cannot remove " << folder;
                    },
                    [folder] {
                      return CreateDirectoryA(folder.c_str(), NULL)
                                 ? testing::AssertionSuccess()
                                 : testing::AssertionFailure() << "cannot make " << folder;
                    },
                    [folder] { return !FileExists(folder); }};
    runs.push_back(std::move(run));
  }
  {  // a full disk: the earlier records leave less room in the file's last block than a record
     // needs, so the system writes part of the record and the rest finds no room
    std::unique_ptr<StorageRun> run(new StorageRun);
    const std::string folder = run->subject.Files().File("small");
    ASSERT_TRUE(CreateDirectoryA(folder.c_str(), NULL));
    const std::string unixFolder = UnixPathOf(folder);
    run->mount.reset(new UnixMount(unixFolder, run->subject.Files()));
    ASSERT_TRUE(run->mount->Make("mount -t tmpfs -o size=8k tmpfs '" + unixFolder + "'"));
    std::string before;
    while (before.size() + kRecordBytes < 4096) before += kEarlierRecord;
    const std::string path = folder + "\\log.csv";
    const std::string filler = folder + "\\filler";
    run->storage = {"Disk of the log file full for a minute, then with room again",
                    path,
                    before,
                    [filler] {
                      return FillDisk(filler) ? testing::AssertionSuccess()
                                              : testing::AssertionFailure() << "the disk did not fill up";
                    },
                    [filler] {
                      return DeleteFileA(filler.c_str()) ? testing::AssertionSuccess()
                                                         : testing::AssertionFailure() << "cannot remove the filler";
                    },
                    [path, before] { return ReadWholeFile(path) == before; }};
    runs.push_back(std::move(run));
  }
  for (auto& run : runs) {
    if (!run->storage.before.empty()) ASSERT_TRUE(WriteWholeFile(run->storage.logPath, run->storage.before));
  }

  ASSERT_TRUE(WaitForRoomInMinute(30));
  for (auto& run : runs) ASSERT_TRUE(run->subject.Start(run->storage.logPath, "")) << run->storage.fault;
  for (auto& run : runs) ASSERT_TRUE(run->storage.make()) << run->storage.fault;
  const LocalTicks first = NextBoundary(LocalNow());
  ASSERT_LT(LocalNow() + kTicksPerSecond, first) << "the faults were made too close to the boundary";
  const LocalTicks second = first + 60 * kTicksPerSecond;

  // The first minute: no record can be written; nothing of it may show.
  ASSERT_TRUE(WaitForLocalTime(first, kMinuteWaitMs));
  std::vector<bool> untouched;
  std::vector<std::string> duringFault;
  for (auto& run : runs) {
    EXPECT_TRUE(run->subject.WaitForReadings(kReadingsPerBoundary, 15000)) << run->storage.fault;
    untouched.push_back(run->storage.untouched());
    const std::string log = ReadWholeFile(run->storage.logPath);
    duringFault.push_back(log.size() > 100 ? "..." + log.substr(log.size() - 100) : log);
    EXPECT_TRUE(run->storage.undo()) << run->storage.fault;
  }

  // The second minute: both records, whole, after what was there before.
  ASSERT_TRUE(WaitForLocalTime(second, kMinuteWaitMs));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    StorageRun& run = *runs[i];
    FaultRow row("Log file", run.storage.fault);
    const std::string& path = run.storage.logPath;
    const std::size_t expected = run.storage.before.size() + 2 * kRecordBytes;
    row.Check(WaitUntil(15000, [&] { return ReadWholeFile(path).size() >= expected; }),
              "the records did not come in the next minute");
    row.Check(run.subject.Answers(kQuickTickBoundMs), "the window does not answer");
    row.Check(untouched[i],
              "the log showed part of the first minute while it could not be written: \"" + duringFault[i] + "\"");
    const std::string log = ReadWholeFile(path);
    row.Check(log.compare(0, run.storage.before.size(), run.storage.before) == 0, "what was there before changed");
    if (log.size() >= run.storage.before.size()) {
      row.Check(HasRecordsFor(log.substr(run.storage.before.size()), {first, second}, kValues));
    }
    row.Check(run.subject.Watch().AnsweredThroughout(300, kQuickTickBoundMs));
    row.Check(run.subject.ExitsCleanly());

    row.Did(
        "kept the first minute's record, left no part of it in the file, and wrote it before the next one; the "
        "window always answered within " +
        Seconds(run.subject.Watch().LongestWaitMs()));
    row.Kept(run.storage.before.empty() ? "both records, in order" : "what the file held, then both records, in order");
    row.Lost("nothing");
  }
}

}  // namespace
