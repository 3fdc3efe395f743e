#ifndef DEWLARK_TESTS_FAULTS_NAME_SERVER_H
#define DEWLARK_TESTS_FAULTS_NAME_SERVER_H

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <thread>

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
