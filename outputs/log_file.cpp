#include "outputs/log_file.h"

#include <windows.h>

#include <vector>

#include "common/unique_handle.h"
#include "outputs/kept_records_file.h"

namespace {

// SetFilePointer with its high part, so that a file past 4 GiB works too; an error is then told
// apart from a position whose low half is all ones by the last error.
bool SeekFile(HANDLE file, LONGLONG distance, DWORD method, LONGLONG& position) {
  LONG high = static_cast<LONG>(distance >> 32);
  SetLastError(NO_ERROR);
  DWORD low = SetFilePointer(file, static_cast<LONG>(distance & 0xFFFFFFFF), &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != NO_ERROR) return false;
  position = (static_cast<LONGLONG>(high) << 32) | low;
  return true;
}

}  // namespace

bool AppendToLogFile(const std::string& path, const LogBacklog& records) {
  // FILE_SHARE_READ lets a viewer that follows the log as it grows (it opens with read and write
  // sharing) keep the file open while records come; a program that shares nothing keeps us out.
  UniqueFile file(
      CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
  if (!file.IsValid()) return false;

  // The previous end, also to cut back to when the write does not go through whole.
  LONGLONG previousEnd = 0;
  if (!SeekFile(file.Get(), 0, FILE_END, previousEnd)) return false;

  // Joined only now: while the file stays closed to us, a growing backlog costs nothing a minute.
  // Its cap keeps the bytes far below what one call can write.
  const std::string bytes = records.Text();
  DWORD length = static_cast<DWORD>(bytes.size());
  DWORD written = 0;
  if (WriteFile(file.Get(), bytes.data(), length, &written, NULL) && written == length) return true;

  // Should even the cut back fail, the caller still keeps the records: a line that may come twice
  // is better than one lost.
  LONGLONG cutBackTo = 0;
  if (SeekFile(file.Get(), previousEnd, FILE_BEGIN, cutBackTo)) SetEndOfFile(file.Get());
  return false;
}

namespace {

// The files of this computer; the lines told go to a debugger.
class WindowsLogStorage final : public LogStorage {
 public:
  bool Append(const std::string& path, const LogBacklog& records) override { return AppendToLogFile(path, records); }
  bool Save(const std::string& path, const LogBacklog& records) override { return SaveKeptRecords(path, records); }
  bool Load(const std::string& path, LogBacklog& records, std::vector<std::string>& problems) override {
    return LoadKeptRecords(path, records, &problems);
  }
  void Tell(const std::string& line) override { OutputDebugStringA(("Dewlark: " + line + "\n").c_str()); }
};

}  // namespace

void LogOutput::RestoreKeptRecords() {
  WindowsLogStorage storage;
  keeping.Restore(storage, KeptRecordsPath());
}

void LogOutput::Write(const std::string& path, const std::string& record) {
  WindowsLogStorage storage;
  keeping.Write(storage, path, record);
}

void LogOutput::WriteKeptRecords(const std::string& path) {
  WindowsLogStorage storage;
  keeping.WriteKeptRecords(storage, path);
}

void LogOutput::KeepForNextStart(const std::string& path) {
  WindowsLogStorage storage;
  keeping.KeepForNextStart(storage, path);
}
