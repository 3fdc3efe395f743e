#pragma once
// What the service tells its supervisor: systemd's notification protocol (one datagram such as
// "READY=1" to the socket NOTIFY_SOCKET names), and whether standard error is the journal.

#include <optional>
#include <string>
#include <string_view>

namespace station {

// Sends `state` to $NOTIFY_SOCKET (a path, or an abstract name written with a leading '@').
// Nothing to do without the variable; returns why the notice could not be sent, or nullopt.
std::optional<std::string> NotifyServiceManager(std::string_view state);

// True when standard error is the stream JOURNAL_STREAM names.
bool StandardErrorIsJournal();

}  // namespace station
