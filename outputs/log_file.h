#ifndef DEWLARK_OUTPUTS_LOG_FILE_H
#define DEWLARK_OUTPUTS_LOG_FILE_H

// The log file on disk, and the records that wait for it.

#include <string>

#include "outputs/log_backlog.h"
#include "outputs/log_keeping.h"

// Puts every record of `records`, oldest first, after the last byte of the file at `path` (an
// 8-bit path in the ANSI code page), in one write, creating the file when it is missing, and
// closes it again. True when all of them are there; false when the file could not be opened or
// the write failed or fell short, and then the file holds what it held before, so that no partial
// line stays behind.
bool AppendToLogFile(const std::string& path, const LogBacklog& records);

// The log as the program writes it, one record a minute, on the real files: the log at the
// user's path and the user's file of kept records (kept_records_file.h). What is kept, written,
// saved and forgotten is decided in log_keeping.h.
class LogOutput {
 public:
  void RestoreKeptRecords();
  void Write(const std::string& path, const std::string& record);
  void WriteKeptRecords(const std::string& path);
  void KeepForNextStart(const std::string& path);

  const LogBacklog& Backlog() const { return keeping.Backlog(); }

 private:
  LogKeeping keeping;
};

#endif
