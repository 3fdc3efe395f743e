#ifndef DEWLARK_OUTPUTS_KEPT_RECORDS_FILE_H
#define DEWLARK_OUTPUTS_KEPT_RECORDS_FILE_H

// The file in which log records that could not be written wait while the program is not running:
// written at its end, taken back at its next start. The text's form is in kept_records.h.

#include <string>
#include <vector>

#include "outputs/log_backlog.h"

// "%LOCALAPPDATA%\Dewlark\kept-records.csv" of the current user, from the shell's folder of local
// application data; empty when the shell knows no such folder.
std::string KeptRecordsPath();

// Makes the file at `path` hold exactly `records`, oldest first, or removes it when there are
// none. The records are written whole to a file beside it first and then moved over it in one
// step, so that the file is never half written: after a failure it holds what it held before.
// True when the file holds the records (or is gone when there are none).
bool SaveKeptRecords(const std::string& path, const LogBacklog& records);

// Takes the records of the file at `path` into `records`, after what it holds, oldest first, so
// that its cap holds for them too. Lines that are not records are skipped and told in `problems`.
// True when the file has been read: its records are then the caller's, who replaces or removes the
// file once they are written. False when there is no such file, or when it cannot be read (too
// large to be this program's, locked, refused), which `problems` then tells: such a file is left
// as it is.
bool LoadKeptRecords(const std::string& path, LogBacklog& records, std::vector<std::string>* problems);

#endif
