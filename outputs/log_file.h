#ifndef DEWLARK_OUTPUTS_LOG_FILE_H
#define DEWLARK_OUTPUTS_LOG_FILE_H

// The log file on disk, and the records that wait for it.

#include <string>

#include "outputs/log_backlog.h"

// Puts every record of `records`, oldest first, after the last byte of the file at `path` (an
// 8-bit path in the ANSI code page), in one write, creating the file when it is missing, and
// closes it again. True when all of them are there; false when the file could not be opened or
// the write failed or fell short, and then the file holds what it held before, so that no partial
// line stays behind.
bool AppendToLogFile(const std::string& path, const LogBacklog& records);

// The log as the program writes it, one record a minute: every record goes after the kept ones,
// in one write, and stays kept when the file cannot be written. Across an end of the program the
// kept records wait in the user's file of kept records (kept_records_file.h), which goes once they
// are in the log, so that none is written twice.
class LogOutput {
 public:
  // Takes back what an earlier run saved, before any record of this one.
  void RestoreKeptRecords();
  // Appends `record` (one CSV line with its CR LF) to the log at `path` after the kept records.
  // An empty `path` switches logging off: what was kept for it goes too.
  void Write(const std::string& path, const std::string& record);
  // Only the kept records, when there are any: for a minute whose reading failed.
  void WriteKeptRecords(const std::string& path);
  // At an end: one last write, and what it cannot write is saved for the next start. A second
  // call (the end of a session, then the window's end) changes nothing.
  void KeepForNextStart(const std::string& path);

  const LogBacklog& Backlog() const { return backlog; }

 private:
  // Called once the whole backlog is in the log file, or logging is off.
  void Forget();

  LogBacklog backlog;
  // Where the records still kept at an end wait for the next start; empty when the user has no
  // folder for it. Set by RestoreKeptRecords.
  std::string savedPath;
  // True while that file may hold records that are also kept here.
  bool saved = false;
};

#endif
