#include "outputs/http_report.h"

#include <cstring>
#include <string>
#include <vector>

#include "outputs/http_request.h"

namespace {

// A moment after which the exchange gives up, on the tick count, which the clock's changes do
// not move.
class Deadline {
 public:
  explicit Deadline(unsigned long fromNowMs) : end(GetTickCount64() + fromNowMs) {}

  bool IsPast() const { return GetTickCount64() >= end; }

  // How long one wait may last: at most `capMs` and never past the deadline; 0 once it is past.
  unsigned long WaitLimit(unsigned long capMs) const {
    ULONGLONG now = GetTickCount64();
    if (now >= end) return 0;
    ULONGLONG left = end - now;
    return left < capMs ? static_cast<unsigned long>(left) : capMs;
  }

 private:
  ULONGLONG end;
};

unsigned long Shorter(unsigned long a, unsigned long b) {
  return a < b ? a : b;
}

enum SocketWait { kSocketReady, kSocketFailed, kSocketSilent };

// Waits at most `limitMs` for the socket to become ready. A non-blocking connect that failed shows
// up in the exception set, so one select tells a made connection from a failed one.
SocketWait WaitForSocket(SOCKET s, bool forWriting, unsigned long limitMs) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(s, &ready);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(s, &failed);
  timeval limit;
  limit.tv_sec = static_cast<long>(limitMs / 1000);
  limit.tv_usec = static_cast<long>(limitMs % 1000) * 1000;
  int count = select(0, forWriting ? NULL : &ready, forWriting ? &ready : NULL, &failed, &limit);
  if (count == 0) return kSocketSilent;
  if (count < 0 || FD_ISSET(s, &failed) || !FD_ISSET(s, &ready)) return kSocketFailed;
  return kSocketReady;
}

// A blocking connect would wait as long as the system retries (minutes, for a server whose
// queue is full), so the attempt runs non-blocking and is given up after `limitMs`.
bool ConnectOnce(SOCKET s, unsigned long address, unsigned long limitMs) {
  u_long nonBlocking = 1;
  if (ioctlsocket(s, FIONBIO, &nonBlocking) != 0) return false;
  sockaddr_in target;
  std::memset(&target, 0, sizeof target);
  target.sin_family = AF_INET;
  target.sin_port = htons(kReportPort);
  target.sin_addr.s_addr = address;
  if (connect(s, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0) return true;
  if (WSAGetLastError() != WSAEWOULDBLOCK) return false;
  return WaitForSocket(s, true, limitMs) == kSocketReady;
}

// The addresses are copied out at once: the hostent lives in storage that the next database
// call of this thread overwrites.
std::vector<unsigned long> LookUpAddresses(const char* host) {
  std::vector<unsigned long> addresses;
  const hostent* found = gethostbyname(host);
  if (found == NULL || found->h_addrtype != AF_INET || found->h_length != 4) return addresses;
  for (char** entry = found->h_addr_list; *entry != NULL; ++entry) {
    unsigned long address;
    std::memcpy(&address, *entry, sizeof address);
    addresses.push_back(address);
  }
  return addresses;
}

// A blocking send hands over the whole request; the non-blocking socket may take only a part
// when its buffer is short, so the rest follows, within the same bound. A fresh connection nearly
// always takes the request at once, so the wait comes only when the socket says it must.
bool SendRequest(SOCKET s, const std::string& request, const Deadline& exchange) {
  Deadline sending(kTransferTimeoutMs);
  std::string::size_type sent = 0;
  while (sent < request.size()) {
    int result = send(s, request.data() + sent, static_cast<int>(request.size() - sent), 0);
    if (result > 0) {
      sent += static_cast<std::string::size_type>(result);
      continue;
    }
    if (result == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return false;
    unsigned long limit = Shorter(exchange.WaitLimit(kTransferTimeoutMs), sending.WaitLimit(kTransferTimeoutMs));
    if (limit == 0 || WaitForSocket(s, true, limit) != kSocketReady) return false;
  }
  return true;
}

// The reply is not looked at. Reading ends when the peer closes, on an error, after a silence
// of kTransferTimeoutMs, at the end of the exchange, or after kMaxReplyBytes, whichever is first.
void DrainReply(SOCKET s, const Deadline& exchange) {
  char buffer[kReceiveBufferSize];
  std::size_t received = 0;
  // Right after the request the server has not answered yet, so reading starts with a wait; once
  // bytes come, the socket is read until it has none, and then waited on again.
  bool mustWait = true;
  while (received < kMaxReplyBytes && !exchange.IsPast()) {
    if (mustWait) {
      unsigned long limit = exchange.WaitLimit(kTransferTimeoutMs);
      if (limit == 0 || WaitForSocket(s, false, limit) != kSocketReady) return;
    }
    int result = recv(s, buffer, static_cast<int>(sizeof buffer), 0);
    if (result > 0) {
      received += static_cast<std::size_t>(result);
      mustWait = false;
      continue;
    }
    if (result == 0 || WSAGetLastError() != WSAEWOULDBLOCK) return;
    mustWait = true;
  }
}

}  // namespace

bool ConnectToHost(const char* host, UniqueSocket& connection) {
  unsigned long dotted = inet_addr(host);
  if (dotted != INADDR_NONE) return ConnectOnce(connection.Get(), dotted, kConnectTimeoutMs);

  // "255.255.255.255" parses to the same value as a failed parse, so it is looked up like a name.
  // The lookup itself takes as long as the resolver waits; the phase's bound starts after it.
  std::vector<unsigned long> addresses = LookUpAddresses(host);
  Deadline phase(kConnectionPhaseMs);
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    unsigned long limit = phase.WaitLimit(kConnectTimeoutMs);
    if (limit == 0) return false;
    if (i > 0) {
      connection.Reset(socket(AF_INET, SOCK_STREAM, 0));
      if (!connection.IsValid()) return false;
    }
    if (ConnectOnce(connection.Get(), addresses[i], limit)) return true;
  }
  return false;
}

void SendReport(const std::string& addressText, const Reading& reading) {
  if (addressText.empty()) return;
  ReportAddress address = SplitReportAddress(addressText);
  // An address that begins with a slash names no host. Looked up, the empty name would give this
  // computer's own addresses, and the report would go to a server nobody asked for.
  if (address.host.empty()) return;
  UniqueSocket connection(socket(AF_INET, SOCK_STREAM, 0));
  if (!connection.IsValid()) return;
  if (!ConnectToHost(address.host.c_str(), connection)) return;

  Deadline exchange(kExchangeTimeoutMs);
  if (!SendRequest(connection.Get(), BuildReportRequest(address.path, reading), exchange)) return;
  DrainReply(connection.Get(), exchange);
}
