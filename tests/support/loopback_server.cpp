#include "tests/support/loopback_server.h"

#include <cstdio>

#include "tests/support/wait.h"

namespace {

const DWORD kSliceMs = 50;                              // how often a waiting server looks at its stop event
const DWORD kRequestDeadlineMs = 20000;                 // a request that takes longer is given up
const std::size_t kMaxRequestBytes = 64 * 1024 * 1024;  // the longest request is 8 MiB
const DWORD kLongestFaultMs = 60000;                    // no behaviour lasts longer than this
const DWORD kAnsweredLeaveMs = 10000;                   // for the program to close after an answer
const std::size_t kHeaderBytes = 1024 * 1024 + 8192;    // a megabyte of header lines, and a little more
const char kReply[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nstored\r\n";

// The server waits on its listener with select, so it must not block.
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
  lines.reserve(bytes + 128);
  char name[32];
  // A line is 18 + 100 + 2 = 120 bytes and only whole lines are added, so the result may run over
  // `bytes` by up to 119, which the reserve allows for. For kHeaderBytes, 1056768, that makes 8807
  // lines or 1056840 bytes.
  for (int i = 1; lines.size() < bytes; ++i) {
    std::snprintf(name, sizeof name, "X-Padding-%06d: ", i);
    lines += name;
    lines.append(100, 'x');
    lines += "\r\n";
  }
  return lines;
}

}  // namespace

LoopbackServer::LoopbackServer(const char* address, Behaviour firstConnection, std::size_t burstBytes)
    : address(address),
      firstBehaviour(firstConnection),
      burstBytes(burstBytes),
      listener(INVALID_SOCKET),
      stop(CreateEventA(NULL, TRUE, FALSE, NULL)),
      firstRequestReady(CreateEventA(NULL, TRUE, FALSE, NULL)) {
  if (!sockets.IsStarted()) return;
  // With kRefuse nothing listens until the test calls StartListening. The thread runs meanwhile
  // and looks for a listener every kSliceMs.
  if (firstBehaviour != kRefuse) StartListening();
  server = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
  SetEvent(stop);
  // Every wait of the server thread is a slice of kSliceMs, so it ends soon after the event.
  if (server.joinable()) server.join();
  std::lock_guard<std::mutex> lock(guard);
  if (listener != INVALID_SOCKET) closesocket(listener);
  CloseHandle(firstRequestReady);
  CloseHandle(stop);
}

// May be called again: an open listener is kept, and the result tells whether there is one.
bool LoopbackServer::StartListening() {
  std::lock_guard<std::mutex> lock(guard);
  if (listener == INVALID_SOCKET && sockets.IsStarted()) listener = ListenNonBlocking(address.c_str(), 8);
  return listener != INVALID_SOCKET;
}

bool LoopbackServer::IsListening() const {
  std::lock_guard<std::mutex> lock(guard);
  return listener != INVALID_SOCKET;
}

std::vector<LoopbackServer::Connection> LoopbackServer::Connections() const {
  std::lock_guard<std::mutex> lock(guard);
  return connections;
}

// Connections without a single request byte are left out, but a request that broke off half-way is
// listed as far as it came.
std::vector<std::string> LoopbackServer::Requests() const {
  std::vector<std::string> requests;
  for (const Connection& connection : Connections()) {
    if (!connection.request.empty()) requests.push_back(connection.request);
  }
  return requests;
}

std::vector<std::string> LoopbackServer::RequestsStartingWith(const std::string& start) const {
  std::vector<std::string> found;
  for (const std::string& request : Requests()) {
    if (request.compare(0, start.size(), start) == 0) found.push_back(request);
  }
  return found;
}

// A connection counts once its handling is over, not when it is accepted, so the limit must leave
// time for the whole behaviour.
bool LoopbackServer::WaitForConnections(std::size_t count, DWORD limitMs) const {
  return WaitUntil(limitMs, [this, count] { return Connections().size() >= count; });
}

// Returns as soon as the first request's headers are in, before any answer is sent. The event is
// manual-reset, so later calls return at once. An empty text means that no whole first request
// came within the limit.
std::string LoopbackServer::WaitForFirstRequest(DWORD limitMs) const {
  if (WaitForSingleObject(firstRequestReady, limitMs) != WAIT_OBJECT_0) return std::string();
  std::lock_guard<std::mutex> lock(guard);
  return firstRequest;
}

// kStillOpen stands for two outcomes: no connection was finished within the limit, or the server
// stopped handling the first one before seeing the program leave.
LoopbackServer::End LoopbackServer::WaitForFirstEnd(DWORD limitMs) const {
  if (!WaitForConnections(1, limitMs)) return kStillOpen;
  return Connections().front().end;
}

bool LoopbackServer::WaitReady(SOCKET s, bool forWriting, DWORD limitMs) const {
  return WaitForSocketReady(s, forWriting, stop, limitMs);
}

void LoopbackServer::Serve() {
  while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0) {
    SOCKET listening;
    {
      std::lock_guard<std::mutex> lock(guard);
      // The handle is copied so that the lock is free during the wait, and StartListening and the
      // getters are not held up.
      listening = listener;
    }
    if (listening == INVALID_SOCKET) {
      Sleep(kSliceMs);
      continue;
    }
    if (!WaitReady(listening, false, kSliceMs)) continue;
    SOCKET connection = accept(listening, NULL, NULL);
    // The client may be gone again between the wait and the accept; the non-blocking listener then
    // fails here instead of hanging the thread.
    if (connection == INVALID_SOCKET) continue;
    Connection record = {GetTickCount64(), SYSTEMTIME(), std::string(), kStillOpen, 0, 0};
    GetLocalTime(&record.acceptedLocal);
    // The list is still empty only for the first connection, because each record is added before
    // the next accept.
    const bool first = Connections().empty();
    if (SetNonBlocking(connection)) Handle(connection, first ? firstBehaviour : kAnswer, first, record);
    // Handle sets kServerEnded exactly where it has closed the socket itself; a second close could
    // hit a handle that has since been reused.
    if (record.end != kServerEnded) closesocket(connection);
    std::lock_guard<std::mutex> lock(guard);
    connections.push_back(record);
  }
}

// Reads up to the blank line that ends the headers. Bytes that arrive in the same piece stay in
// `request`, and on failure it keeps what came so far.
bool LoopbackServer::ReadRequest(SOCKET s, std::string& request) const {
  std::vector<char> chunk(65536);
  const ULONGLONG giveUp = GetTickCount64() + kRequestDeadlineMs;
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (GetTickCount64() > giveUp || request.size() > kMaxRequestBytes || !WaitReady(s, false, kRequestDeadlineMs))
      return false;
    int got = recv(s, chunk.data(), static_cast<int>(chunk.size()), 0);
    if (got == 0) return false;
    // WSAEWOULDBLOCK only means that there is nothing to read after all, so the loop waits again.
    if (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK) return false;
    if (got > 0) request.append(chunk.data(), static_cast<std::size_t>(got));
  }
  return true;
}

// Sends in pieces of at most 64 KiB and goes on from wherever a partial send stopped: if the first
// piece of 100000 bytes is taken whole, 34464 remain. A failed send fills in how and when the
// program left; a wait that runs out returns false and leaves `end` as it was.
bool LoopbackServer::SendAll(SOCKET s, const std::string& bytes, Connection& record) const {
  std::size_t done = 0;
  while (done < bytes.size()) {
    if (!WaitReady(s, true, kLongestFaultMs)) return false;
    const std::size_t chunk = bytes.size() - done > 65536 ? 65536 : bytes.size() - done;
    int sent = send(s, bytes.data() + done, static_cast<int>(chunk), 0);
    if (sent > 0) {
      done += static_cast<std::size_t>(sent);
      record.bytesSent += static_cast<std::size_t>(sent);
    } else if (WSAGetLastError() != WSAEWOULDBLOCK) {
      record.end = IsReset(WSAGetLastError()) ? kProgramReset : kProgramClosed;
      record.programLeftAfterMs = static_cast<DWORD>(GetTickCount64() - record.acceptedAt);
      return false;
    }
  }
  return true;
}

// Reads and drops whatever still arrives until the program closes or resets the connection. If the
// limit passes first, `end` is left unchanged.
void LoopbackServer::WaitForProgramToLeave(SOCKET s, DWORD limitMs, Connection& record) const {
  char drop[4096];
  const ULONGLONG giveUp = GetTickCount64() + limitMs;
  while (GetTickCount64() < giveUp && WaitReady(s, false, static_cast<DWORD>(giveUp - GetTickCount64()))) {
    int got = recv(s, drop, sizeof drop, 0);
    if (got > 0 || (got < 0 && WSAGetLastError() == WSAEWOULDBLOCK)) continue;
    record.end = got == 0 || !IsReset(WSAGetLastError()) ? kProgramClosed : kProgramReset;
    record.programLeftAfterMs = static_cast<DWORD>(GetTickCount64() - record.acceptedAt);
    return;
  }
}

void LoopbackServer::Handle(SOCKET connection, Behaviour behaviour, bool first, Connection& record) {
  if (behaviour == kCloseAtOnce) {
    // Closed without reading, so the record keeps an empty request.
    closesocket(connection);
    record.end = kServerEnded;
    return;
  }
  // Until the server reads, the request can take no more room than the socket buffers.
  if (behaviour == kLateRead && WaitForSingleObject(stop, 1000) != WAIT_TIMEOUT) return;
  const bool whole = ReadRequest(connection, record.request);
  if (whole && first) {
    std::lock_guard<std::mutex> lock(guard);
    // The text is stored before the event is set, so a woken WaitForFirstRequest finds it in
    // place.
    firstRequest = record.request;
    SetEvent(firstRequestReady);
  }
  if (!whole) {
    // The program left before its request was whole.
    WaitForProgramToLeave(connection, kSliceMs, record);
    return;
  }
  switch (behaviour) {
    case kAnswer:
    case kLateRead:
    // A first connection under kRefuse can only come after StartListening, and is then answered
    // like any other. kCloseAtOnce has already returned above.
    case kRefuse:
    case kCloseAtOnce:
      if (SendAll(connection, kReply, record)) {
        // The reply has no Content-Length, so the end of sending marks the end of the body. Only
        // the sending side is shut down, which lets the server still see the program close.
        shutdown(connection, SD_SEND);
        WaitForProgramToLeave(connection, kAnsweredLeaveMs, record);
      }
      break;
    case kSilent:
      WaitForProgramToLeave(connection, kLongestFaultMs, record);
      break;
    case kDrip: {
      static const char kDripped[] = "HTTP/1.0 200 OK\r\nX-Slow: ";
      const ULONGLONG giveUp = GetTickCount64() + kLongestFaultMs;
      for (std::size_t i = 0; record.end == kStillOpen && GetTickCount64() < giveUp; ++i) {
        // The first 25 bytes spell the status line and the start of a header, without the array's
        // zero. After them comes one 'x' a second, so that the header line does not end.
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
      if (!SendAll(connection, "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\n", record)) break;
      // A program that leaves makes SendAll fail, which fills in the record and ends the flood.
      while (GetTickCount64() < giveUp && SendAll(connection, body, record)) {
        if (WaitForSingleObject(stop, 0) == WAIT_OBJECT_0) break;
      }
      break;
    }
    case kBurst:
      // The bytes form no HTTP reply: there is no status line, just burstBytes times 'b'.
      if (SendAll(connection, std::string(burstBytes, 'b'), record)) {
        WaitForProgramToLeave(connection, kLongestFaultMs, record);
      }
      break;
    case kReset: {
      // A linger of no time makes the close a reset.
      linger now = {1, 0};
      setsockopt(connection, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&now), sizeof now);
      closesocket(connection);
      // Tells Serve that the socket is already closed.
      record.end = kServerEnded;
      break;
    }
    case kHugeHeaders:
      // No blank line follows, so the program gets over a megabyte of headers whose end does not
      // come.
      if (SendAll(connection, "HTTP/1.0 200 OK\r\n" + HeaderLines(kHeaderBytes), record)) {
        WaitForProgramToLeave(connection, kLongestFaultMs, record);
      }
      break;
  }
}
