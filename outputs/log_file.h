#ifndef DEWLARK_OUTPUTS_LOG_FILE_H
#define DEWLARK_OUTPUTS_LOG_FILE_H

// The log file on disk. MainDialogBox::WriteLogRecord is defined beside this function.

#include <string>

#include "outputs/log_backlog.h"

// Puts every record of `records`, oldest first, after the last byte of the file at `path` (an
// 8-bit path in the ANSI code page), in one write, creating the file when it is missing, and
// closes it again. True when all of them are there; false when the file could not be opened or
// the write failed or fell short, and then the file holds what it held before, so that no partial
// line stays behind.
bool AppendToLogFile(const std::string& path, const LogBacklog& records);

#endif
