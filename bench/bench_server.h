#ifndef DEWLARK_BENCH_BENCH_SERVER_H
#define DEWLARK_BENCH_BENCH_SERVER_H

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "common/unique_handle.h"

// The report's server for the benchmarks, on 127.0.0.1 port 80 (the runs are in a private network
// namespace with only loopback), served from a thread of its own. It takes one connection after
// another, reads each request up to its blank line, answers with a short reply and closes, as a
// plain web server does. Every wait inside is bounded, so that Stop returns within a fraction of
// a second and a peer that goes silent costs at most two seconds.
class BenchServer {
 public:
  BenchServer();
  ~BenchServer();

  // Needs a started socket library; false when the port cannot be had.
  bool Start();
  void Stop();

  // Requests that begin with `start` are also counted apart, so that one server can tell two
  // clients' reports from each other by their paths. Called before Start.
  void CountApart(const char* start) { apart = start; }

  // Requests read whole and answered so far, all of them, and those counted apart.
  long Answered() const { return answered.load(); }
  long AnsweredApart() const { return answeredApart.load(); }

 private:
  static DWORD WINAPI Run(void* self);
  void Serve();
  void Answer(SOCKET connection);

  UniqueSocket listener;
  UniqueKernelHandle thread;
  std::atomic<bool> stopping;
  std::atomic<long> answered;
  std::string apart;
  std::atomic<long> answeredApart;
};

#endif
