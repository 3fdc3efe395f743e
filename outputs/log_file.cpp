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

// Every record goes through the backlog: the new one joins the kept ones at the end, and all of
// them go in one write. After a whole write nothing is kept; after anything else the file is as
// it was and everything stays kept, so no record is written twice and none is half written.
void LogOutput::Write(const std::string& path, const std::string& record) {
  if (path.empty()) {
    Forget();
    return;
  }
  if (record.empty()) return;
  backlog.Keep(record);
  if (AppendToLogFile(path, backlog)) Forget();
}

// The kept records need not wait for a reading to succeed.
void LogOutput::WriteKeptRecords(const std::string& path) {
  if (path.empty() || backlog.IsEmpty()) return;
  if (AppendToLogFile(path, backlog)) Forget();
}

void LogOutput::Forget() {
  backlog.Clear();
  if (!saved) return;
  // Should the file stay (it cannot be removed now), the next chance or the end tries again.
  saved = !SaveKeptRecords(savedPath, backlog);
  if (saved) OutputDebugStringA(("Dewlark: cannot remove " + savedPath + "\n").c_str());
}

// The records of an earlier run come before every record of this one, as if it had never ended.
// The file stays until they are in the log, so that an end before that loses none of them.
void LogOutput::RestoreKeptRecords() {
  savedPath = KeptRecordsPath();
  if (savedPath.empty()) return;
  std::vector<std::string> problems;
  saved = LoadKeptRecords(savedPath, backlog, &problems);
  for (const std::string& problem : problems) {
    OutputDebugStringA(("Dewlark: " + savedPath + ": " + problem + "\n").c_str());
  }
}

void LogOutput::KeepForNextStart(const std::string& path) {
  WriteKeptRecords(path);
  if (backlog.IsEmpty()) {
    // A file whose records are all in the log, but that could not be removed then, goes now.
    Forget();
    return;
  }
  if (savedPath.empty()) {
    OutputDebugStringA("Dewlark: no folder for the kept log records; they are lost at this end\n");
    return;
  }
  if (SaveKeptRecords(savedPath, backlog)) {
    saved = true;
  } else {
    OutputDebugStringA(("Dewlark: the kept log records cannot be saved in " + savedPath + "\n").c_str());
  }
}
