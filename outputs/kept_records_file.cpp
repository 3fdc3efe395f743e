/*
 * Carries unwritten log records across a stop of the program in a per-user file. Saving goes
 * through a sibling file that replaces the real one only after its bytes are flushed. Loading
 * reads the file whole, has ParseKeptRecords pick out the records and passes them to the backlog
 * through Keep, without changing the file.
 */
#include "outputs/kept_records_file.h"

#include <windows.h>
#include <shlobj.h>

#include "common/unique_handle.h"
#include "outputs/kept_records.h"
#include "outputs/log_record.h"

namespace {

const char kFolderName[] = "Dewlark";
const char kFileName[] = "kept-records.csv";

// A file of a full week of the longest records; anything larger is not this program's.
const DWORD kMaxFileBytes = static_cast<DWORD>(LogBacklog::kMaxRecords * kLogRecordCapacity);

// WriteFile can succeed with fewer bytes than asked, so a short count is a failure too.
bool WriteAll(HANDLE file, const std::string& bytes) {
  DWORD written = 0;
  return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, NULL) && written == bytes.size();
}

// A missing folder counts like a missing file: on a first run neither exists, and that is no
// problem to tell.
bool IsGone(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

}  // namespace

std::string KeptRecordsPath() {
  char folder[MAX_PATH] = "";
  if (SHGetFolderPathA(NULL, CSIDL_LOCAL_APPDATA, NULL, SHGFP_TYPE_CURRENT, folder) != S_OK || folder[0] == '\0') {
    return std::string();
  }
  return std::string(folder) + "\\" + kFolderName + "\\" + kFileName;
}

bool SaveKeptRecords(const std::string& path, const LogBacklog& records) {
  // GetLastError must directly follow the failed delete, before another call can replace its code.
  if (records.IsEmpty()) return DeleteFileA(path.c_str()) || IsGone(GetLastError());

  const std::string::size_type slash = path.find_last_of('\\');
  // The result is ignored because the folder usually exists already; if it cannot be made, opening
  // the new file below fails instead.
  if (slash != std::string::npos) CreateDirectoryA(path.substr(0, slash).c_str(), NULL);
  const std::string fresh = path + ".new";
  {
    // CREATE_ALWAYS empties a leftover from an interrupted save. The block closes the handle at
    // its end, since a file opened without sharing cannot be moved while open.
    UniqueFile file(CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL));
    if (!file.IsValid()) return false;
    // Flushed before the move, so that a power cut right after it cannot leave an empty file in
    // the old one's place.
    if (!WriteAll(file.Get(), records.Text()) || !FlushFileBuffers(file.Get())) {
      file.Reset();
      DeleteFileA(fresh.c_str());
      return false;
    }
  }
  if (MoveFileExA(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return true;
  DeleteFileA(fresh.c_str());
  return false;
}

bool LoadKeptRecords(const std::string& path, LogBacklog& records, std::vector<std::string>* problems) {
  UniqueFile file(
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, NULL));
  if (!file.IsValid()) {
    const DWORD error = GetLastError();
    if (IsGone(error)) return false;
    problems->push_back("the file cannot be opened (error " + std::to_string(error) + ")");
    return false;
  }
  LARGE_INTEGER size = {};
  if (!GetFileSizeEx(file.Get(), &size) || size.QuadPart > kMaxFileBytes) {
    problems->push_back("the file is larger than a week of records and was not read");
    return false;
  }
  std::string text(static_cast<std::size_t>(size.QuadPart), '\0');
  DWORD read = 0;
  // An empty file skips the read and still counts as loaded, with no records.
  if (!text.empty() &&
      (!ReadFile(file.Get(), &text[0], static_cast<DWORD>(text.size()), &read, NULL) || read != text.size())) {
    problems->push_back("the file cannot be read (error " + std::to_string(GetLastError()) + ")");
    return false;
  }
  KeptRecordsText parsed = ParseKeptRecords(text);
  for (const std::string& record : parsed.records) records.Keep(record);
  problems->insert(problems->end(), parsed.problems.begin(), parsed.problems.end());
  return true;
}
