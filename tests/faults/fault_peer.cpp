/*
 * Plays the far side of a network exchange that goes wrong: an HTTP peer with a chosen fault, and
 * a name server that can stay mute. FaultPeer's thread takes connections one after another, gives
 * the first the chosen fault and later ones a plain answer, and stores a record of each when its
 * turn is over. The mutex guards the listener and the records, which the test's thread also uses.
 * SilentNameServer drops and counts queries while its answering flag is off, and replies while it
 * is on.
 */
#include "tests/faults/fault_peer.h"

#include <cstdio>
#include <cstring>

#include "tests/support/wait.h"

namespace {

const DWORD kSliceMs = 50;                            // how often a waiting peer looks at its stop event
const DWORD kRequestDeadlineMs = 20000;               // a request that takes longer is given up
const DWORD kLongestFaultMs = 60000;                  // no fault lasts longer than this
const std::size_t kHeaderBytes = 1024 * 1024 + 8192;  // a megabyte of header lines, and a little more
const char kReply[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nstored\r\n";

// The peers wait on their listener with select, so it must not block.
SOCKET ListenNonBlocking(const char* address, int backlog) {
  SOCKET s = ListenOn(address, backlog);
  if (s != INVALID_SOCKET && !SetNonBlocking(s)) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

// Header lines of the form "X-Padding-000001: xxxx...", CR LF each, `bytes` long in all.
std::string HeaderLines(std::size_t bytes) {
  std::string lines;
  // Each line is 18 + 100 + 2 = 120 bytes, so the last one may run past `bytes` by up to 119,
  // which the spare 128 covers.
  lines.reserve(bytes + 128);
  char name[32];
  for (int i = 1; lines.size() < bytes; ++i) {
    std::snprintf(name, sizeof name, "X-Padding-%06d: ", i);
    lines += name;
    lines.append(100, 'x');
    lines += "\r\n";
  }
  return lines;
}

}  // namespace

FaultPeer::FaultPeer(const char* address, Fault firstConnection)
    : address(address),
      firstFault(firstConnection),
      listener(INVALID_SOCKET),
      stop(CreateEventA(NULL, TRUE, FALSE, NULL)) {
  // With kRefuse no socket listens until StartListening is called; the thread runs all the same
  // and looks for a listener every slice.
  if (firstFault != kRefuse) StartListening();
  server = std::thread([this] { Serve(); });
}

FaultPeer::~FaultPeer() {
  // The event is manual-reset, so it stays set for every later wait of the thread. The join must
  // come before the closes below, because the thread still uses the listener and the event.
  SetEvent(stop);
  if (server.joinable()) server.join();
  std::lock_guard<std::mutex> lock(guard);
  if (listener != INVALID_SOCKET) closesocket(listener);
  CloseHandle(stop);
}

bool FaultPeer::StartListening() {
  std::lock_guard<std::mutex> lock(guard);
  // A listener that is already open is kept, so a repeated call just reports success.
  if (listener == INVALID_SOCKET) listener = ListenNonBlocking(address.c_str(), 8);
  return listener != INVALID_SOCKET;
}

bool FaultPeer::IsListening() const {
  std::lock_guard<std::mutex> lock(guard);
  return listener != INVALID_SOCKET;
}

std::vector<FaultPeer::Connection> FaultPeer::Connections() const {
  std::lock_guard<std::mutex> lock(guard);
  return connections;
}

bool FaultPeer::WaitForConnections(std::size_t count, DWORD limitMs) const {
  // Only finished connections count: one held by a silent peer shows up here after the program has
  // left or the wait has ended.
  return WaitUntil(limitMs, [this, count] { return Connections().size() >= count; });
}

bool FaultPeer::WaitReady(SOCKET s, bool forWriting, DWORD limitMs) const {
  return WaitForSocketReady(s, forWriting, stop, limitMs);
}

void FaultPeer::Serve() {
  while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) {
    SOCKET listening;
    {
      // The lock is held just for the copy, so a long fault does not block callers of Connections
      // or StartListening.
      std::lock_guard<std::mutex> lock(guard);
      listening = listener;
    }
    if (listening == INVALID_SOCKET) {
      Sleep(kSliceMs);
      continue;
    }
    if (!WaitReady(listening, false, kSliceMs)) continue;
    SOCKET connection = accept(listening, NULL, NULL);
    if (connection == INVALID_SOCKET) continue;
    Connection record = {GetTickCount64(), LocalNow(), std::string(), kStillOpen, 0, 0};
    // Records are added at the end of a turn, so an empty list means that this is the first
    // connection.
    const bool first = Connections().empty();
    if (SetNonBlocking(connection)) Handle(connection, first ? firstFault : kAnswer, record);
    // kPeerEnded means that Handle has closed the socket already; a second close could hit a
    // handle that has been reused.
    if (record.end != kPeerEnded) closesocket(connection);
    std::lock_guard<std::mutex> lock(guard);
    connections.push_back(record);
  }
}

bool FaultPeer::ReadRequest(SOCKET s, std::string& request) const {
  char chunk[4096];
  const ULONGLONG giveUp = GetTickCount64() + kRequestDeadlineMs;
  // The blank line ends the headers; bytes of a body are kept only if they arrived in the same
  // reads. A close by the program, the deadline or more than 65536 bytes without a blank line
  // makes the result false.
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (GetTickCount64() > giveUp || request.size() > 65536 || !WaitReady(s, false, kRequestDeadlineMs)) return false;
    int got = recv(s, chunk, sizeof chunk, 0);
    if (got == 0) return false;
    if (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK) return false;
    if (got > 0) request.append(chunk, static_cast<std::size_t>(got));
  }
  return true;
}

bool FaultPeer::SendAll(SOCKET s, const std::string& bytes, Connection& record) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A failed wait returns with record.end untouched, so Serve still closes the socket.
    if (!WaitReady(s, true, kLongestFaultMs)) return false;
    const std::size_t chunk = bytes.size() - done > 65536 ? 65536 : bytes.size() - done;
    int sent = send(s, bytes.data() + done, static_cast<int>(chunk), 0);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      // Counted per partial send, so the total is right even when a later piece fails.
      record.bytesSent += static_cast<std::size_t>(sent);
    } else if (WSAGetLastError() != WSAEWOULDBLOCK) {
      record.end = IsReset(WSAGetLastError()) ? kProgramReset : kProgramClosed;
      record.programLeftAfterMs = static_cast<DWORD>(GetTickCount64() - record.acceptedAt);
      return false;
    }
  }
  return true;
}

void FaultPeer::WaitForProgramToLeave(SOCKET s, DWORD limitMs, Connection& record) const {
  char drop[4096];
  const ULONGLONG giveUp = GetTickCount64() + limitMs;
  while (GetTickCount64() < giveUp && WaitReady(s, false, static_cast<DWORD>(giveUp - GetTickCount64()))) {
    // Incoming bytes are thrown away to reach the close or reset behind them. If the time runs out
    // first, record.end stays as it was.
    int got = recv(s, drop, sizeof drop, 0);
    if (got > 0 || (got < 0 && WSAGetLastError() == WSAEWOULDBLOCK)) continue;
    record.end = got == 0 || !IsReset(WSAGetLastError()) ? kProgramClosed : kProgramReset;
    record.programLeftAfterMs = static_cast<DWORD>(GetTickCount64() - record.acceptedAt);
    return;
  }
}

void FaultPeer::Handle(SOCKET connection, Fault fault, Connection& record) {
  // This comes before ReadRequest so that the connection ends without a byte of the request being
  // read.
  if (fault == kCloseAtOnce) {
    closesocket(connection);
    record.end = kPeerEnded;
    return;
  }
  if (!ReadRequest(connection, record.request)) {
    // The program left before its request was whole.
    WaitForProgramToLeave(connection, kSliceMs, record);
    return;
  }
  switch (fault) {
    case kAnswer:
    case kRefuse:
    case kCloseAtOnce:
      if (SendAll(connection, kReply, record)) {
        // The reply has no Content-Length, so the end of the stream is what tells the program that
        // the body is complete.
        shutdown(connection, SD_SEND);
        WaitForProgramToLeave(connection, 10000, record);
      }
      break;
    case kSilent:
      WaitForProgramToLeave(connection, kLongestFaultMs, record);
      break;
    case kDrip: {
      static const char kDripped[] = "HTTP/1.0 200 OK\r\nX-Slow: ";
      const ULONGLONG giveUp = GetTickCount64() + kLongestFaultMs;
      // One byte goes out per turn: the 25 of kDripped, then 'x' after 'x' in a header line that
      // never ends. At about a second each, a minute allows some 60 bytes.
      for (std::size_t i = 0; record.end == kStillOpen && GetTickCount64() < giveUp; ++i) {
        const char byte = i < sizeof kDripped - 1 ? kDripped[i] : 'x';
        if (!SendAll(connection, std::string(1, byte), record)) break;
        // A second's wait, in which a program that leaves is seen at once.
        WaitForProgramToLeave(connection, 1000, record);
        if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) break;
      }
      break;
    }
    case kFlood: {
      const std::string body(65536, 'f');
      const ULONGLONG giveUp = GetTickCount64() + kLongestFaultMs;
      // No length is announced, so the program cannot tell from the headers how much body will
      // follow.
      if (!SendAll(connection, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n", record)) break;
      while (GetTickCount64() < giveUp && SendAll(connection, body, record)) {
        if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) break;
      }
      break;
    }
    case kReset: {
      // A linger of no time makes the close a reset.
      linger now = {1, 0};
      setsockopt(connection, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
      closesocket(connection);
      record.end = kPeerEnded;
      break;
    }
    case kHugeHeaders:
      // No blank line follows the padding, so the header section stays unfinished while the peer
      // waits.
      if (SendAll(connection, "HTTP/1.0 200 OK\r\n" + HeaderLines(kHeaderBytes), record)) {
        WaitForProgramToLeave(connection, kLongestFaultMs, record);
      }
      break;
  }
}

SilentNameServer::SilentNameServer(const char* address, const char* answer)
    : listener(socket(AF_INET, SOCK_DGRAM, 0)),
      answer(inet_addr(answer)),
      answering(false),
      stopping(false),
      dropped(0),
      answered(0) {
  if (listener == INVALID_SOCKET) return;
  sockaddr_in where;
  std::memset(&where, 0, sizeof where);
  where.sin_family = AF_INET;
  where.sin_port = htons(53);
  where.sin_addr.s_addr = inet_addr(address);
  // Non-blocking, because a datagram that select reported may be gone by the time of recvfrom,
  // which would then hang the thread.
  if (bind(listener, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || !SetNonBlocking(listener)) {
    closesocket(listener);
    listener = INVALID_SOCKET;
    return;
  }
  server = std::thread([this] { Serve(); });
}

SilentNameServer::~SilentNameServer() {
  // Serve looks at this flag after each 50 ms slice at the latest, so the join is short.
  stopping = true;
  if (server.joinable()) server.join();
  if (listener != INVALID_SOCKET) closesocket(listener);
}

void SilentNameServer::Serve() {
  const std::size_t kHeaderBytes = 12;
  while (!stopping) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(listener, &ready);
    timeval slice = {0, static_cast<long>(kSliceMs * 1000)};
    if (select(0, &ready, NULL, NULL, &slice) != 1) continue;
    unsigned char query[512];
    sockaddr_in from;
    int fromLength = sizeof from;
    int got = recvfrom(listener, reinterpret_cast<char*>(query), sizeof query, 0, reinterpret_cast<sockaddr*>(&from),
                       &fromLength);
    if (got < static_cast<int>(kHeaderBytes)) continue;
    if (!answering) {
      ++dropped;
      continue;
    }
    // The question: a name in labels, ended by an empty one, then its type and class.
    std::size_t end = kHeaderBytes;
    while (end < static_cast<std::size_t>(got) && query[end] != 0) end += query[end] + 1u;
    // Steps over the empty label, the type and the class. For the name a.bc the labels start at 12
    // and the empty one is at 17, so end becomes 22, with the type at 18 and 19.
    end += 1 + 4;
    if (end > static_cast<std::size_t>(got)) continue;
    const bool wantsIpv4 = query[end - 4] == 0 && query[end - 3] == 1;
    std::string reply(reinterpret_cast<const char*>(query), end);
    reply[2] = static_cast<char>(0x84 | (query[2] & 0x01));  // a reply, authoritative, recursion as asked
    reply[3] = static_cast<char>(0x80);                      // recursion available, no error
    // One question, and one answer only for an IPv4 lookup; other types get a valid reply without
    // records.
    const char counts[8] = {0, 1, 0, static_cast<char>(wantsIpv4 ? 1 : 0), 0, 0, 0, 0};
    reply.replace(4, 8, counts, 8);
    if (wantsIpv4) {
      // The name by a pointer to the question's, type A, class IN, no time to live, 4 bytes.
      const char record[12] = {static_cast<char>(0xC0), 0x0C, 0, 1, 0, 1, 0, 0, 0, 0, 0, 4};
      // The pointer's offset 0x0C is 12, where the question's name starts right after the header.
      reply.append(record, sizeof record);
      // inet_addr gives the address in network byte order, so its bytes are copied as they stand.
      reply.append(reinterpret_cast<const char*>(&answer), 4);
    }
    sendto(listener, reply.data(), static_cast<int>(reply.size()), 0, reinterpret_cast<const sockaddr*>(&from),
           fromLength);
    ++answered;
  }
}
