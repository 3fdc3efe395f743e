#pragma once
// How a line of the service's log is written. Under journald (standard error connected to the
// journal, as JOURNAL_STREAM says) the journal adds the program's name and the time itself, and
// reads a syslog priority from a "<N>" prefix; elsewhere a line names the program, as Unix tools'
// messages do.

#include <string>
#include <string_view>

namespace station {

enum class LogPriority { kError = 3, kWarning = 4, kInfo = 6 };

// The whole line, its line end included.
std::string FormatServiceLogLine(bool toJournal, LogPriority priority, std::string_view message);

// True when JOURNAL_STREAM's "DEVICE:INODE" names the file standard error is: the variable is
// inherited by children whose standard error went elsewhere, so its presence alone says little.
bool JournalStreamIs(std::string_view journalStream, unsigned long long device, unsigned long long inode);

}  // namespace station
