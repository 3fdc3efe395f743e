#pragma once
// What the service tells its supervisor: systemd's notification protocol (one datagram such as
// "READY=1" to the socket NOTIFY_SOCKET names), whether standard error is the journal, and where
// its log goes. Windows has neither systemd nor a journal: there the log is a file in the data
// folder, since a station started at sign-in has no standard error anyone reads.

#include <optional>
#include <string>
#include <string_view>

namespace station {

// Sends `state` to $NOTIFY_SOCKET (a path, or an abstract name written with a leading '@').
// Nothing to do without the variable; returns why the notice could not be sent, or nullopt.
std::optional<std::string> NotifyServiceManager(std::string_view state);

// True when standard error is the stream JOURNAL_STREAM names.
bool StandardErrorIsJournal();

// True where serve's log goes to a file in the data folder (Windows), beside standard error.
bool LogsToDataFolder();

// True when standard error leads somewhere (on Windows a program started without a console or
// a redirection has none).
bool StandardErrorIsValid();

}  // namespace station
