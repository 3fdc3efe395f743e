// The log file on a disk that fills up or is write-protected for a while, made for real in the
// private mount namespace that this program runs in: a small memory disk, a read-only bind mount.
// Wine runs as root here, and root may write a file with the read-only attribute, so a
// write-protected disk is how a file that refuses writing is made.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <string>

#include "outputs/kept_records_file.h"
#include "tests/log/log_file_fixture.h"
#include "tests/support/test_files.h"
#include "tests/support/unix_commands.h"

namespace {

class LogDiskTest : public LogFileTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(InPrivateNamespace());
    disk = folder.File("disk");
    ASSERT_TRUE(CreateDirectoryA(disk.c_str(), NULL));
    diskUnix = UnixPathOf(disk);
    ASSERT_FALSE(diskUnix.empty());
  }

  void TearDown() override {
    if (mounted) EXPECT_TRUE(RunUnixCommand("umount '" + diskUnix + "'"));
  }

  testing::AssertionResult RunUnixCommand(const std::string& command) { return ::RunUnixCommand(command, folder); }

  testing::AssertionResult Mount(const std::string& command) {
    testing::AssertionResult done = RunUnixCommand(command);
    if (done) mounted = true;
    return done;
  }

  std::string disk;
  std::string diskUnix;
  bool mounted = false;
};

// The record that does not fit is partly written by the system; it must be cut off again, kept,
// and written whole once there is room.
TEST_F(LogDiskTest, AFullDiskLeavesNoPartialLineAndLosesNothing) {
  ASSERT_TRUE(Mount("mount -t tmpfs -o size=8k tmpfs '" + diskUnix + "'"));
  ULARGE_INTEGER total = {};
  ASSERT_TRUE(GetDiskFreeSpaceExA((disk + "\\").c_str(), NULL, &total, NULL));
  ASSERT_LE(total.QuadPart, 65536u) << "the small disk is not there";

  std::string path = disk + "\\log.csv";
  std::string filler = disk + "\\filler";
  ASSERT_TRUE(WriteWholeFile(path, "before\r\n"));
  ASSERT_TRUE(FillDisk(filler)) << "the disk did not fill up";

  SetPath(path);
  int minutes = 0;
  while (Kept() == 0 && minutes < 1000) WriteMinute(minutes++);
  ASSERT_EQ(1u, Kept()) << "every record found room";
  std::string whole = "before\r\n" + Lines(0, minutes - 1);
  EXPECT_EQ(whole, ReadWholeFile(path));

  WriteMinute(minutes++);
  WriteMinute(minutes++);
  EXPECT_EQ(3u, Kept());
  EXPECT_EQ(whole, ReadWholeFile(path));

  ASSERT_TRUE(DeleteFileA(filler.c_str()));
  WriteMinute(minutes++);
  EXPECT_EQ("before\r\n" + Lines(0, minutes), ReadWholeFile(path));
  EXPECT_EQ(0u, Kept());
}

TEST_F(LogDiskTest, AWriteProtectedDiskLosesNothingThatComesBackLater) {
  std::string path = disk + "\\log.csv";
  ASSERT_TRUE(WriteWholeFile(path, "before\r\n"));
  ASSERT_TRUE(
      Mount("mount --bind '" + diskUnix + "' '" + diskUnix + "' && mount -o remount,bind,ro '" + diskUnix + "'"));

  SetPath(path);
  for (int i = 0; i < 3; ++i) WriteMinute(i);
  EXPECT_EQ(3u, Kept());
  EXPECT_EQ("before\r\n", ReadWholeFile(path));

  ASSERT_TRUE(RunUnixCommand("mount -o remount,bind,rw '" + diskUnix + "'"));
  WriteMinute(3);
  EXPECT_EQ("before\r\n" + Lines(0, 4), ReadWholeFile(path));
  EXPECT_EQ(0u, Kept());
}

// The saved records are replaced whole or not at all: a disk without room for the new file leaves
// the old one as it was, and no part of the new one behind.
TEST_F(LogDiskTest, SavedRecordsAreReplacedWholeOrNotAtAll) {
  ASSERT_TRUE(Mount("mount -t tmpfs -o size=8k tmpfs '" + diskUnix + "'"));
  const std::string path = disk + "\\kept-records.csv";
  LogBacklog few;
  for (int i = 0; i < 3; ++i) few.Keep(Lines(i, 1));
  ASSERT_TRUE(SaveKeptRecords(path, few));

  LogBacklog many;
  for (int i = 0; i < 400; ++i) many.Keep(Lines(i, 1));
  ASSERT_GT(many.Text().size(), 8192u) << "the records would fit the disk";
  EXPECT_FALSE(SaveKeptRecords(path, many));
  EXPECT_EQ(Lines(0, 3), ReadWholeFile(path));
  EXPECT_FALSE(FileExists(path + ".new"));

  // A save that fits goes through, and replaces the old file.
  LogBacklog some;
  for (int i = 0; i < 60; ++i) some.Keep(Lines(i, 1));
  EXPECT_TRUE(SaveKeptRecords(path, some));
  EXPECT_EQ(Lines(0, 60), ReadWholeFile(path));
}

}  // namespace
