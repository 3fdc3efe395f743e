#ifndef DEWLARK_BENCH_BENCH_SERVER_H
#define DEWLARK_BENCH_BENCH_SERVER_H

#include <winsock2.h>
#include <windows.h>

#include <atomic>

// The report's server for the benchmarks, on 127.0.0.1 port 80 (the runs are in a private network
// namespace with only loopback), served from a thread of its own. It takes one connection after
// another, reads each request up to its blank line, answers with a short reply and closes, as a
// plain web server does. Every wait inside is bounded, so that Stop returns within a fraction of
// a second and a peer that goes silent costs at most two seconds.
class BenchServer {
 public:
  BenchServer();
  ~BenchServer();
  BenchServer(const BenchServer&) = delete;
  BenchServer& operator=(const BenchServer&) = delete;

  // Needs a started socket library; false when the port cannot be had.
  bool Start();
  void Stop();

  // Requests read whole and answered so far.
  long Answered() const { return answered.load(); }

 private:
  static DWORD WINAPI Run(void* self);
  void Serve();
  void Answer(SOCKET connection);

  SOCKET listener;
  HANDLE thread;
  std::atomic<bool> stopping;
  std::atomic<long> answered;
};

#endif
