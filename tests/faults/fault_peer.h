#ifndef DEWLARK_TESTS_FAULTS_FAULT_PEER_H
#define DEWLARK_TESTS_FAULTS_FAULT_PEER_H

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/socket_library.h"
#include "tests/e2e/time_stamps.h"
#include "tests/support/loopback_sockets.h"

// A report server on port 80 of one loopback address that misbehaves once: the first connection
// meets the fault, every later one a short proper answer, as from a server that has recovered.
// It serves from a thread of its own, one connection at a time, as the program makes them.
class FaultPeer {
 public:
  enum Fault {
    kAnswer,       // no fault: reads the request, answers, closes
    kRefuse,       // nothing listens (connections are refused) until StartListening
    kSilent,       // reads the request and never answers nor closes
    kDrip,         // reads the request, then sends one byte a second, without end
    kFlood,        // reads the request, then sends as fast as the program reads, without end
    kReset,        // reads the request, then resets the connection
    kCloseAtOnce,  // closes as soon as it has accepted, reading nothing
    kHugeHeaders,  // reads the request, sends a status line and a megabyte of header lines, never
                   // the blank line that ends them, and waits
  };
  // How a connection ended, as the peer saw it.
  enum End { kProgramClosed, kProgramReset, kPeerEnded, kStillOpen };

  struct Connection {
    ULONGLONG acceptedAt;      // GetTickCount64
    LocalTicks acceptedLocal;  // the local time, as the program's time stamps read it
    std::string request;       // what arrived, up to the blank line that ends a request
    End end;
    DWORD programLeftAfterMs;  // from the accept to the program's close or reset
    std::size_t bytesSent;     // to the program
  };

  FaultPeer(const char* address, Fault firstConnection);
  ~FaultPeer();
  FaultPeer(const FaultPeer&) = delete;
  FaultPeer& operator=(const FaultPeer&) = delete;

  // For kRefuse: begins to listen; the other faults listen from the start.
  bool StartListening();
  bool IsListening() const;
  const std::string& Address() const { return address; }

  // The connections the peer is done with, in order.
  std::vector<Connection> Connections() const;
  bool WaitForConnections(std::size_t count, DWORD limitMs) const;

 private:
  void Serve();
  void Handle(SOCKET connection, Fault fault, Connection& record);
  // False once the peer is stopped or `limitMs` has passed.
  bool WaitReady(SOCKET s, bool forWriting, DWORD limitMs) const;
  bool ReadRequest(SOCKET s, std::string& request) const;
  // Sends all of `bytes`; false when the program went first (the end is then in `record`).
  bool SendAll(SOCKET s, const std::string& bytes, Connection& record) const;
  void WaitForProgramToLeave(SOCKET s, DWORD limitMs, Connection& record) const;

  std::string address;
  Fault firstFault;
  SOCKET listener;
  HANDLE stop;
  mutable std::mutex guard;
  std::vector<Connection> connections;
  std::thread server;
};

// A name server on port 53 of one loopback address that first drops every query, as a server
// that cannot be reached does, and once told to, answers every query for an IPv4 address of any
// name with one address.
class SilentNameServer {
 public:
  SilentNameServer(const char* address, const char* answer);
  ~SilentNameServer();
  SilentNameServer(const SilentNameServer&) = delete;
  SilentNameServer& operator=(const SilentNameServer&) = delete;

  bool IsListening() const { return listener != INVALID_SOCKET; }
  void StartAnswering() { answering = true; }
  unsigned DroppedCount() const { return dropped; }
  unsigned AnsweredCount() const { return answered; }

 private:
  void Serve();

  SOCKET listener;
  unsigned long answer;
  std::atomic<bool> answering;
  std::atomic<bool> stopping;
  std::atomic<unsigned> dropped;
  std::atomic<unsigned> answered;
  std::thread server;
};

#endif
