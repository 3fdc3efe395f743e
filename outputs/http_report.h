#ifndef DEWLARK_OUTPUTS_HTTP_REPORT_H
#define DEWLARK_OUTPUTS_HTTP_REPORT_H

// The report's exchange with its server over Winsock; the bytes it sends come from
// http_request.h.

#include <cstddef>
#include <string>

#include "common/reading.h"
#include "common/unique_handle.h"

// The report runs on the program's one thread, so every wait on a peer is bounded: a server that
// accepts and then stays silent, drips bytes or never stops sending, or a name with many silent
// addresses, must not freeze the window for long. The name lookup is not bounded: gethostbyname
// has no time limit, and lasts as long as the system's resolver waits.
const unsigned short kReportPort = 80;
const unsigned long kConnectTimeoutMs = 5000;    // each connection attempt
const unsigned long kConnectionPhaseMs = 10000;  // all connection attempts of one report
const unsigned long kTransferTimeoutMs = 5000;   // the send, and each wait for reply bytes
const unsigned long kExchangeTimeoutMs = 15000;  // everything after the connection is made
const std::size_t kMaxReplyBytes = 1024 * 1024;  // read and dropped; then the connection is closed
const std::size_t kReceiveBufferSize = 128;

// Connects `connection` to port 80 of `host`: a dotted address is tried once and never looked
// up; any other text is looked up with gethostbyname and its addresses are tried in the
// resolver's order until one accepts, for at most kConnectionPhaseMs in all: the addresses left
// after that are not tried. A socket whose attempt failed cannot be used for another
// on Windows, so each further attempt replaces `connection` with a fresh socket. On success the
// socket is connected and in non-blocking mode.
bool ConnectToHost(const char* host, UniqueSocket& connection);

// One report of the reading to `address` (the setting, without its scheme): nothing when it is
// empty or names no host (it begins with "/"); otherwise one connection to port 80 of its host,
// one GET request, and the reply read and dropped, within the bounds above. Nothing is told: a
// failure loses this one report. The socket library must be started.
void SendReport(const std::string& address, const Reading& reading);

#endif
