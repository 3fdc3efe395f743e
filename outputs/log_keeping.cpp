#include "outputs/log_keeping.h"

void LogKeeping::Write(LogStorage& storage, const std::string& path, const std::string& record) {
  if (path.empty()) {
    Forget(storage);
    return;
  }
  if (record.empty()) return;
  backlog.Keep(record);
  if (storage.Append(path, backlog)) Forget(storage);
}

// The kept records need not wait for a reading to succeed.
void LogKeeping::WriteKeptRecords(LogStorage& storage, const std::string& path) {
  if (path.empty() || backlog.IsEmpty()) return;
  if (storage.Append(path, backlog)) Forget(storage);
}

void LogKeeping::Forget(LogStorage& storage) {
  backlog.Clear();
  if (!saved) return;
  // Should the file stay (it cannot be removed now), the next chance or the end tries again.
  saved = !storage.Save(savedPath, backlog);
  if (saved) storage.Tell("cannot remove " + savedPath);
}

// The records of an earlier run come before every record of this one, as if it had never ended.
// The file stays until they are in the log, so that an end before that loses none of them.
void LogKeeping::Restore(LogStorage& storage, const std::string& path) {
  savedPath = path;
  if (savedPath.empty()) return;
  std::vector<std::string> problems;
  saved = storage.Load(savedPath, backlog, problems);
  for (const std::string& problem : problems) storage.Tell(savedPath + ": " + problem);
}

void LogKeeping::KeepForNextStart(LogStorage& storage, const std::string& path) {
  WriteKeptRecords(storage, path);
  if (backlog.IsEmpty()) {
    // A file whose records are all in the log, but that could not be removed then, goes now.
    Forget(storage);
    return;
  }
  if (savedPath.empty()) {
    storage.Tell("no folder for the kept log records; they are lost at this end");
    return;
  }
  if (storage.Save(savedPath, backlog)) {
    saved = true;
  } else {
    storage.Tell("the kept log records cannot be saved in " + savedPath);
  }
}
