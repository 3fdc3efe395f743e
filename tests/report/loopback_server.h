#ifndef DEWLARK_TESTS_REPORT_LOOPBACK_SERVER_H
#define DEWLARK_TESTS_REPORT_LOOPBACK_SERVER_H

#include <winsock2.h>
#include <windows.h>

#include "tests/support/loopback_sockets.h"

#include <cstddef>
#include <mutex>
#include <string>

// A peer for the report on port 80 of one loopback address, served from a thread of its own.
// It takes the first connection, reads the request up to its blank line, and then behaves as
// asked. Every wait inside is cut short when the server is destroyed.
class LoopbackServer {
 public:
  enum Behaviour {
    kAnswer,    // a short reply, then closes
    kLateRead,  // as kAnswer, but lets the request wait a second before reading it
    kSilent,    // never answers and never closes
    kDrip,      // one byte a second, without end
    kFlood,     // sends as fast as the peer reads, without end
    kBurst,     // sends `burstBytes`, then stays silent and waits `leaveWithinMs` for the peer to go
  };
  // How the peer left the connection, as the server saw it.
  enum PeerEnd { kStillOpen, kClosedCleanly, kReset };

  LoopbackServer(const char* address, Behaviour behaviour, std::size_t burstBytes = 0, DWORD leaveWithinMs = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool IsListening() const { return listener != INVALID_SOCKET; }
  // The request up to and including its blank line, once it is all there; empty when it has not
  // come within `waitMs`.
  std::string WaitForRequest(DWORD waitMs);
  // How the first connection ended; kStillOpen when the server is not done with it within `waitMs`.
  PeerEnd WaitForPeerEnd(DWORD waitMs);

 private:
  static DWORD WINAPI Run(void* self);
  void Serve();
  void Handle(SOCKET connection);
  // False when the server is stopped or `limitMs` has passed first.
  bool WaitReady(SOCKET s, bool forWriting, DWORD limitMs = INFINITE);
  // 0 when all was sent, else the Winsock error (WSAEINTR when the server was stopped).
  int SendAll(SOCKET s, const char* bytes, std::size_t length);
  PeerEnd WaitForPeerToLeave(SOCKET s, DWORD limitMs);

  Behaviour behaviour;
  std::size_t burstBytes;
  DWORD leaveWithinMs;
  SOCKET listener;
  HANDLE stop;            // set by the destructor
  HANDLE requestArrived;  // set when the request is complete
  HANDLE connectionDone;  // set when the server is done with the connection
  HANDLE thread;
  std::mutex mutex;
  std::string request;
  PeerEnd peerEnd;
};

#endif
