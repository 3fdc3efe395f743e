/*
 * Plays the other end of one HTTP connection on a thread of its own, while the test waits on
 * events for what that thread saw. The thread accepts a single connection, publishes the request,
 * acts out the chosen behaviour and then records how the connection ended. The request and the
 * ending cross between the threads under one mutex, and each is stored before its event is set.
 * The stop event runs through the waits, so that destruction can end even the endless behaviours.
 */
#include "tests/report/loopback_server.h"

#include <cstring>
#include <vector>

namespace {

const DWORD kSliceMs = 50;               // how often a waiting server looks at its stop event
const DWORD kRequestDeadlineMs = 20000;  // a request that takes longer is given up
const std::size_t kMaxRequestBytes = 64 * 1024 * 1024;
const char kReply[] = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nstored\r\n";

}  // namespace

LoopbackServer::LoopbackServer(const char* address, Behaviour behaviour, std::size_t burstBytes, DWORD leaveWithinMs)
    : behaviour(behaviour),
      burstBytes(burstBytes),
      leaveWithinMs(leaveWithinMs),
      listener(ListenOn(address, 8)),
      stop(CreateEventA(NULL, TRUE, FALSE, NULL)),
      requestArrived(CreateEventA(NULL, TRUE, FALSE, NULL)),
      connectionDone(CreateEventA(NULL, TRUE, FALSE, NULL)),
      thread(NULL),
      peerEnd(kStillOpen) {
  // The thread starts in the body, when every member it uses is already initialised. Without a
  // listener there is no thread, and both waiting methods then run out their time.
  if (listener != INVALID_SOCKET) thread = CreateThread(NULL, 0, &LoopbackServer::Run, this, 0, NULL);
}

LoopbackServer::~LoopbackServer() {
  // The stop event comes first and the handles are closed after the wait, because the thread uses
  // the listener and the events until it ends.
  SetEvent(stop);
  if (thread != NULL) {
    // Every wait of the server thread is a slice of kSliceMs, so it ends soon after the event.
    WaitForSingleObject(thread, 10000);
    CloseHandle(thread);
  }
  if (listener != INVALID_SOCKET) closesocket(listener);
  CloseHandle(connectionDone);
  CloseHandle(requestArrived);
  CloseHandle(stop);
}

std::string LoopbackServer::WaitForRequest(DWORD waitMs) {
  // The event is manual-reset and stays set, so a later call returns the same request at once.
  if (WaitForSingleObject(requestArrived, waitMs) != WAIT_OBJECT_0) return std::string();
  std::lock_guard<std::mutex> lock(mutex);
  return request;
}

LoopbackServer::PeerEnd LoopbackServer::WaitForPeerEnd(DWORD waitMs) {
  if (WaitForSingleObject(connectionDone, waitMs) != WAIT_OBJECT_0) return kStillOpen;
  std::lock_guard<std::mutex> lock(mutex);
  return peerEnd;
}

DWORD WINAPI LoopbackServer::Run(void* self) {
  static_cast<LoopbackServer*>(self)->Serve();
  return 0;
}

bool LoopbackServer::WaitReady(SOCKET s, bool forWriting, DWORD limitMs) {
  return WaitForSocketReady(s, forWriting, stop, limitMs);
}

int LoopbackServer::SendAll(SOCKET s, const char* bytes, std::size_t length) {
  while (length > 0) {
    // No limit is passed, so a false result means the server was stopped; WSAEINTR stands for that
    // and lets callers tell it from a real send error.
    if (!WaitReady(s, true)) return WSAEINTR;
    // Small pieces bring the loop back to the stop check: 150000 bytes go out as at most 65536,
    // 65536 and 18928, and send may take fewer.
    int chunk = length > 65536 ? 65536 : static_cast<int>(length);
    int sent = send(s, bytes, chunk, 0);
    if (sent > 0) {
      bytes += sent;
      length -= static_cast<std::size_t>(sent);
    } else if (WSAGetLastError() != WSAEWOULDBLOCK) {
      return WSAGetLastError();
    }
  }
  return 0;
}

LoopbackServer::PeerEnd LoopbackServer::WaitForPeerToLeave(SOCKET s, DWORD limitMs) {
  char drop[4096];
  // The end is fixed once and each wait gets only what remains, so bytes that keep arriving cannot
  // stretch the limit. A limit of 0 is over at the first check.
  ULONGLONG giveUp = limitMs == INFINITE ? ~0ULL : GetTickCount64() + limitMs;
  for (;;) {
    ULONGLONG now = GetTickCount64();
    if (now >= giveUp) break;
    if (!WaitReady(s, false, limitMs == INFINITE ? INFINITE : static_cast<DWORD>(giveUp - now))) break;
    int got = recv(s, drop, sizeof drop, 0);
    if (got == 0) return kClosedCleanly;
    // Would-block only means another turn; an error that is not a reset counts as a clean close.
    if (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK) return IsReset(WSAGetLastError()) ? kReset : kClosedCleanly;
  }
  return kStillOpen;
}

void LoopbackServer::Serve() {
  if (!WaitReady(listener, false)) return;
  SOCKET connection = accept(listener, NULL, NULL);
  if (connection == INVALID_SOCKET) return;
  // If this step fails the connection is closed unhandled, and `peerEnd` keeps its initial
  // kStillOpen.
  if (SetNonBlocking(connection)) Handle(connection);
  closesocket(connection);
  SetEvent(connectionDone);
}

void LoopbackServer::Handle(SOCKET connection) {
  // Until the server reads, the request can take no more room than the socket buffers.
  if (behaviour == kLateRead && WaitForSingleObject(stop, 1000) != WAIT_TIMEOUT) return;

  // The request first, up to its blank line.
  std::string received;
  std::vector<char> chunk(65536);
  ULONGLONG giveUp = GetTickCount64() + kRequestDeadlineMs;
  // The search covers everything received so far, because the blank line may be split between two
  // receives.
  while (received.find("\r\n\r\n") == std::string::npos) {
    // Giving up leaves `requestArrived` unset, so a waiting test gets an empty string. The size is
    // checked before a receive, so the text can pass the maximum by up to one chunk.
    if (GetTickCount64() > giveUp || received.size() > kMaxRequestBytes || !WaitReady(connection, false)) return;
    int got = recv(connection, chunk.data(), static_cast<int>(chunk.size()), 0);
    // A close or an error ends the reading too, and what has come by then is published even
    // without its blank line.
    if (got == 0 || (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK)) break;
    if (got > 0) received.append(chunk.data(), static_cast<std::size_t>(got));
  }
  {
    std::lock_guard<std::mutex> lock(mutex);
    request = received;
  }
  SetEvent(requestArrived);

  PeerEnd end = kStillOpen;
  switch (behaviour) {
    case kAnswer:
    case kLateRead:
      // The subtracted byte is the literal's terminating zero, which does not belong to the reply.
      SendAll(connection, kReply, sizeof kReply - 1);
      shutdown(connection, SD_SEND);
      // Set without watching the peer: here it is the server that ends the connection.
      end = kClosedCleanly;
      break;
    case kSilent:
      end = WaitForPeerToLeave(connection, INFINITE);
      break;
    case kDrip:
      // The wait on the stop event is also the one-second clock between bytes.
      while (WaitForSingleObject(stop, 1000) == WAIT_TIMEOUT) {
        char probe;
        // On this non-blocking socket the receive returns at once: 0 shows that the peer closed,
        // would-block that it is still there.
        int got = recv(connection, &probe, 1, 0);
        if (got == 0) {
          end = kClosedCleanly;
          break;
        }
        if (got < 0 && WSAGetLastError() != WSAEWOULDBLOCK) {
          end = IsReset(WSAGetLastError()) ? kReset : kClosedCleanly;
          break;
        }
        if (send(connection, "x", 1, 0) != 1 && WSAGetLastError() != WSAEWOULDBLOCK) {
          end = kReset;
          break;
        }
      }
      break;
    case kFlood: {
      std::vector<char> body(65536, 'f');
      int error = 0;
      while ((error = SendAll(connection, body.data(), body.size())) == 0) {
      }
      // A flood never receives, so the peer's leaving shows only as a failed send, and every error
      // except the stop counts as a reset.
      end = error == WSAEINTR ? kStillOpen : kReset;
      break;
    }
    case kBurst: {
      std::vector<char> body(burstBytes, 'b');
      int error = SendAll(connection, body.data(), body.size());
      if (error == 0) {
        end = WaitForPeerToLeave(connection, leaveWithinMs);
      } else {
        end = error == WSAEINTR ? kStillOpen : (IsReset(error) ? kReset : kClosedCleanly);
      }
      break;
    }
  }
  // The early returns above skip this, and the ending then reads kStillOpen.
  std::lock_guard<std::mutex> lock(mutex);
  peerEnd = end;
}
