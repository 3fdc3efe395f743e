// What becomes of log records that could not be written: kept, written first and in one go,
// saved at an end, taken back at the next start and forgotten once in the log. The rules run on
// real files in a temporary folder, made to fail the way disks do (a folder that is missing, a
// file that cannot be removed). Run on Windows and on the host.

#include "outputs/log_keeping.h"

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "outputs/kept_records.h"
#include "outputs/log_record.h"

namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  return static_cast<bool>(out.flush());
}

// The storage on this machine's files, with the standard library: the log grows at its end, the
// file of kept records is written beside its place and moved over it, and every line told is kept
// for the test to read.
class FileStorage final : public LogStorage {
 public:
  bool Append(const std::string& path, const LogBacklog& records) override {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    if (!out) return false;
    out << records.Text();
    return static_cast<bool>(out.flush());
  }
  bool Save(const std::string& path, const LogBacklog& records) override {
    std::error_code error;
    if (records.IsEmpty()) {
      fs::remove(path, error);
      return !fs::exists(path, error);
    }
    const std::string beside = path + ".new";
    if (!WriteFile(beside, records.Text())) return false;
    fs::rename(beside, path, error);
    return !error;
  }
  bool Load(const std::string& path, LogBacklog& records, std::vector<std::string>& problems) override {
    std::error_code error;
    if (!fs::is_regular_file(path, error)) return false;
    KeptRecordsText parsed = ParseKeptRecords(ReadFile(path));
    for (const std::string& record : parsed.records) records.Keep(record);
    problems.insert(problems.end(), parsed.problems.begin(), parsed.problems.end());
    return true;
  }
  void Tell(const std::string& line) override { told.push_back(line); }

  std::vector<std::string> told;
};

std::string Record(int minute) {
  return FormatLogRecord(TimeStamp{2024, 7, 5, 14, minute, 0}, Reading{20.0 + minute, 50.0});
}

std::string Records(std::initializer_list<int> minutes) {
  std::string text;
  for (int minute : minutes) text += Record(minute);
  return text;
}

class LogKeepingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::random_device random;
    folder = fs::temp_directory_path() / ("dewlark-keeping-" + std::to_string(random()));
    ASSERT_TRUE(fs::create_directories(folder));
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(folder, error);
  }

  std::string LogPath() const { return (folder / "log.csv").string(); }
  // A log whose folder does not exist: every write to it fails.
  std::string UnwritableLogPath() const { return (folder / "gone" / "log.csv").string(); }
  std::string SavedPath() const { return (folder / "kept-records.csv").string(); }

  bool Told(const std::string& part) const {
    for (const std::string& line : storage.told) {
      if (line.find(part) != std::string::npos) return true;
    }
    return false;
  }

  fs::path folder;
  FileStorage storage;
  LogKeeping keeping;
};

TEST_F(LogKeepingTest, RecordsThatCouldNotBeWrittenGoFirstAndInOneWriteOnceTheLogCanBeWritten) {
  keeping.Restore(storage, SavedPath());
  keeping.Write(storage, LogPath(), Record(1));
  keeping.Write(storage, UnwritableLogPath(), Record(2));
  keeping.Write(storage, UnwritableLogPath(), Record(3));
  EXPECT_EQ(2u, keeping.Backlog().Size());
  EXPECT_EQ(Records({1}), ReadFile(LogPath()));

  // A minute whose reading failed still brings the kept records to the log.
  keeping.WriteKeptRecords(storage, LogPath());
  EXPECT_EQ(Records({1, 2, 3}), ReadFile(LogPath()));
  EXPECT_TRUE(keeping.Backlog().IsEmpty());

  keeping.Write(storage, UnwritableLogPath(), Record(4));
  keeping.Write(storage, LogPath(), Record(5));
  EXPECT_EQ(Records({1, 2, 3, 4, 5}), ReadFile(LogPath())) << "none twice, none lost, in their order";
  EXPECT_FALSE(fs::exists(SavedPath()));
  EXPECT_TRUE(storage.told.empty());
}

TEST_F(LogKeepingTest, AnEmptyRecordWritesNothingAndKeepsWhatWasKept) {
  keeping.Write(storage, UnwritableLogPath(), Record(1));
  keeping.Write(storage, LogPath(), std::string());
  EXPECT_FALSE(fs::exists(LogPath()));
  EXPECT_EQ(1u, keeping.Backlog().Size());
}

TEST_F(LogKeepingTest, LoggingOffDropsTheKeptRecordsAndTheFileThatSavedThem) {
  ASSERT_TRUE(WriteFile(SavedPath(), Records({1})));
  keeping.Restore(storage, SavedPath());
  keeping.Write(storage, UnwritableLogPath(), Record(2));
  ASSERT_EQ(2u, keeping.Backlog().Size());

  keeping.Write(storage, std::string(), Record(3));
  EXPECT_TRUE(keeping.Backlog().IsEmpty());
  EXPECT_FALSE(fs::exists(SavedPath()));
  keeping.Write(storage, LogPath(), Record(4));
  EXPECT_EQ(Records({4}), ReadFile(LogPath()));
}

// How the records still kept at an end fare, and what the next start finds.
struct EndCase {
  const char* what;
  bool logWritable;        // at the end
  const char* savedPlace;  // "here", "none" (no folder for it), "gone" (its folder is missing)
  std::string savedAfter;  // the file of kept records after the end
  const char* told;        // a part of the one line told, or "" for none
  std::string logAfterRestart;
};

const EndCase kEndCases[] = {
    {"the log can be written at the end", true, "here", "", "", Records({1, 2, 3})},
    {"saved for the next start", false, "here", Records({1, 2}), "", Records({1, 2, 3})},
    {"no folder to save them in", false, "none", "", "no folder for the kept log records", Records({3})},
    {"the save fails", false, "gone", "", "cannot be saved in", Records({3})},
};

class LogKeepingEndTest : public LogKeepingTest, public ::testing::WithParamInterface<EndCase> {
 protected:
  std::string Place() const {
    const std::string place = GetParam().savedPlace;
    if (place == "none") return std::string();
    if (place == "gone") return (folder / "gone" / "kept-records.csv").string();
    return SavedPath();
  }
};

TEST_P(LogKeepingEndTest, KeepsWhatTheLastWriteCannotForTheNextStart) {
  const EndCase& c = GetParam();
  keeping.Restore(storage, Place());
  keeping.Write(storage, UnwritableLogPath(), Record(1));
  keeping.Write(storage, UnwritableLogPath(), Record(2));
  const std::string endPath = c.logWritable ? LogPath() : UnwritableLogPath();
  keeping.KeepForNextStart(storage, endPath);
  // The end of a session, then the window's end: the second changes nothing.
  keeping.KeepForNextStart(storage, endPath);

  EXPECT_EQ(c.savedAfter, ReadFile(SavedPath()));
  EXPECT_EQ(c.savedAfter.empty(), !fs::exists(SavedPath()));
  if (*c.told == '\0') {
    EXPECT_TRUE(storage.told.empty()) << storage.told.front();
  } else {
    ASSERT_EQ(2u, storage.told.size()) << "told once at each end";
    EXPECT_TRUE(Told(c.told)) << storage.told.front();
  }

  // The next start: what was saved comes before its first record, and the file goes once the
  // records are in the log.
  FileStorage nextStorage;
  LogKeeping next;
  next.Restore(nextStorage, Place());
  next.Write(nextStorage, LogPath(), Record(3));
  EXPECT_EQ(c.logAfterRestart, ReadFile(LogPath()));
  EXPECT_FALSE(fs::exists(SavedPath()));
  EXPECT_TRUE(nextStorage.told.empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, LogKeepingEndTest, ::testing::ValuesIn(kEndCases),
                         [](const ::testing::TestParamInfo<EndCase>& info) {
                           std::string name;
                           for (const char* c = info.param.what; *c != '\0'; ++c) {
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           }
                           return name;
                         });

// A session's end that did not end the program after all: the records saved then are written by
// a later minute, and their file goes, so that the next start does not write them again.
TEST_F(LogKeepingTest, RecordsSavedAtAnEndThatDidNotComeGoFromTheFileOnceInTheLog) {
  keeping.Restore(storage, SavedPath());
  keeping.Write(storage, UnwritableLogPath(), Record(1));
  keeping.KeepForNextStart(storage, UnwritableLogPath());
  ASSERT_EQ(Records({1}), ReadFile(SavedPath()));

  keeping.Write(storage, LogPath(), Record(2));
  EXPECT_EQ(Records({1, 2}), ReadFile(LogPath()));
  EXPECT_FALSE(fs::exists(SavedPath()));
  LogKeeping next;
  next.Restore(storage, SavedPath());
  EXPECT_TRUE(next.Backlog().IsEmpty());
}

TEST_F(LogKeepingTest, AFileOfKeptRecordsThatCannotBeRemovedIsTriedAgainUntilItGoes) {
  ASSERT_TRUE(WriteFile(SavedPath(), Records({1})));
  keeping.Restore(storage, SavedPath());
  // Its place now holds what cannot be removed in one step: a folder with a file in it.
  ASSERT_TRUE(fs::remove(SavedPath()));
  ASSERT_TRUE(fs::create_directory(SavedPath()));
  ASSERT_TRUE(WriteFile(fs::path(SavedPath()) / "inside", "x"));

  keeping.Write(storage, LogPath(), Record(2));
  EXPECT_EQ(Records({1, 2}), ReadFile(LogPath()));
  ASSERT_EQ(1u, storage.told.size());
  EXPECT_TRUE(Told("cannot remove " + SavedPath()));

  keeping.Write(storage, LogPath(), Record(3));
  EXPECT_EQ(2u, storage.told.size()) << "each chance tries again";

  fs::remove_all(SavedPath());
  ASSERT_TRUE(WriteFile(SavedPath(), Records({1})));
  // The end is a chance too, with nothing kept: the file, whose records are in the log, goes.
  keeping.KeepForNextStart(storage, LogPath());
  EXPECT_FALSE(fs::exists(SavedPath()));
  keeping.Write(storage, LogPath(), Record(4));
  EXPECT_EQ(Records({1, 2, 3, 4}), ReadFile(LogPath()));
  EXPECT_EQ(2u, storage.told.size()) << "once gone, it is not tried again";
}

TEST_F(LogKeepingTest, LinesOfTheSavedFileThatAreNotRecordsAreToldWithItsPath) {
  ASSERT_TRUE(WriteFile(SavedPath(), Record(1) + "not a record\r\n" + Record(2)));
  keeping.Restore(storage, SavedPath());
  EXPECT_EQ(2u, keeping.Backlog().Size());
  ASSERT_EQ(1u, storage.told.size());
  EXPECT_EQ(0u, storage.told.front().find(SavedPath() + ": ")) << storage.told.front();
}

}  // namespace
