#ifndef DEWLARK_TESTS_SUPPORT_LOOPBACK_SERVER_H
#define DEWLARK_TESTS_SUPPORT_LOOPBACK_SERVER_H

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/socket_library.h"
#include "tests/support/loopback_sockets.h"

// An HTTP server on port 80 of one loopback address, for the report to talk to. It serves from a
// thread of its own, one connection at a time, as a program makes them: the first connection
// meets the chosen behaviour, every later one a short proper answer, as from a server that has
// recovered. It starts and ends its own use of the socket library, so that a test needs nothing
// else. Every wait inside has a deadline and is cut short when the server is destroyed.
class LoopbackServer {
 public:
  enum Behaviour {
    kAnswer,       // reads the request, answers shortly, closes its side and waits for the program's
    kLateRead,     // as kAnswer, but lets the request wait a second before reading it
    kRefuse,       // nothing listens (connections are refused) until StartListening; then kAnswer
    kSilent,       // reads the request and never answers nor closes
    kDrip,         // reads the request, then sends one byte a second, without end
    kFlood,        // reads the request, then sends as fast as the program reads, without end
    kBurst,        // reads the request, sends `burstBytes`, then stays silent until the program goes
    kReset,        // reads the request, then resets the connection
    kCloseAtOnce,  // closes as soon as it has accepted, reading nothing
    kHugeHeaders,  // reads the request, sends a status line and a megabyte of header lines, never
                   // the blank line that ends them, and waits
  };
  // How a connection ended, as the server saw it.
  enum End { kProgramClosed, kProgramReset, kServerEnded, kStillOpen };

  struct Connection {
    ULONGLONG acceptedAt;      // GetTickCount64
    SYSTEMTIME acceptedLocal;  // the local time, as the program's time stamps read it
    std::string request;       // what arrived, up to the blank line that ends a request
    End end;
    DWORD programLeftAfterMs;  // from the accept to the program's close or reset
    std::size_t bytesSent;     // to the program
  };

  LoopbackServer(const char* address, Behaviour firstConnection, std::size_t burstBytes = 0);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // For kRefuse: begins to listen; the other behaviours listen from the start.
  bool StartListening();
  bool IsListening() const;
  const std::string& Address() const { return address; }

  // The connections the server is done with, in order.
  std::vector<Connection> Connections() const;
  // The requests of those connections that sent any bytes, in order.
  std::vector<std::string> Requests() const;
  // Those of them that begin with `start` ("GET /path?", say), in order.
  std::vector<std::string> RequestsStartingWith(const std::string& start) const;
  bool WaitForConnections(std::size_t count, DWORD limitMs) const;
  // The first connection's request, as soon as its blank line is there (before the server is done
  // with the connection); empty when it has not come within `limitMs`.
  std::string WaitForFirstRequest(DWORD limitMs) const;
  // How the first connection ended; kStillOpen when the server is not done with it within `limitMs`.
  End WaitForFirstEnd(DWORD limitMs) const;

 private:
  void Serve();
  void Handle(SOCKET connection, Behaviour behaviour, bool first, Connection& record);
  // False once the server is stopped or `limitMs` has passed.
  bool WaitReady(SOCKET s, bool forWriting, DWORD limitMs) const;
  bool ReadRequest(SOCKET s, std::string& request) const;
  // Sends all of `bytes`; false when the program went first (the end is then in `record`).
  bool SendAll(SOCKET s, const std::string& bytes, Connection& record) const;
  void WaitForProgramToLeave(SOCKET s, DWORD limitMs, Connection& record) const;

  SocketLibrary sockets;  // first in, last out: every socket below lives inside it
  std::string address;
  Behaviour firstBehaviour;
  std::size_t burstBytes;
  SOCKET listener;
  HANDLE stop;               // set by the destructor
  HANDLE firstRequestReady;  // set when the first connection's request is whole
  mutable std::mutex guard;
  std::string firstRequest;
  std::vector<Connection> connections;
  std::thread server;
};

#endif
