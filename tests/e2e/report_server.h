#ifndef DEWLARK_TESTS_E2E_REPORT_SERVER_H
#define DEWLARK_TESTS_E2E_REPORT_SERVER_H

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// One request as the server received it, and when (local time, as the program's clock reads it).
struct ReceivedRequest {
  std::string bytes;
  SYSTEMTIME arrival;
};

// An HTTP server on 127.0.0.1:80, the port every report goes to, inside the private network
// namespace of the test run. Each connection is read up to the blank line that ends a request
// (or until the peer closes, or 5 s pass), answered with a short 200 reply and closed.
class ReportServer {
 public:
  ReportServer();
  ~ReportServer();
  ReportServer(const ReportServer&) = delete;
  ReportServer& operator=(const ReportServer&) = delete;

  bool IsListening() const { return listener != INVALID_SOCKET; }
  const std::string& Error() const { return error; }

  // Every connection that was accepted, also those that sent nothing.
  std::size_t ConnectionCount() const;
  std::vector<ReceivedRequest> Requests() const;
  // Waits until `count` connections have been served, at most `timeoutMs`.
  bool WaitForConnections(std::size_t count, DWORD timeoutMs) const;

 private:
  void Serve();
  void Answer(SOCKET connection);

  SOCKET listener;
  std::string error;
  std::atomic<bool> stopping;
  mutable std::mutex guard;
  std::vector<ReceivedRequest> requests;
  std::size_t connections;
  std::thread server;
};

#endif
