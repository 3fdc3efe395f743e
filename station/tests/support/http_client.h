#pragma once
// HTTP as a client sees it, over real sockets: one exchange, or a connection kept open, whose
// answers Beast's parser reads. A client may bind a source address of its own (run-isolated adds
// addresses outside the networks the station allows). Every wait has a deadline.

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace station::test {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct HttpResult {
  bool answered = false;  // a whole answer arrived
  int status = 0;
  std::string body;
  std::string contentType;
  std::vector<std::pair<std::string, std::string>> headers;
  bool closed = false;  // the server closed the connection after it (or without one)
  // The value of the first header of that name (case-insensitive), or "".
  std::string Header(std::string_view name) const;
};

// A connected TCP socket to ADDRESS:PORT from SOURCE (any when empty), or -1.
int ConnectTo(const std::string& address, int port, const std::string& source = "");

// One connection: sends `bytes` (at once) and reads one answer with Beast's parser.
HttpResult Exchange(const std::string& address, int port, const std::string& bytes,
                    std::chrono::milliseconds deadline = 10s, const std::string& sourceAddress = "");
// "GET TARGET HTTP/1.0" with no header lines, as Dewlark sends.
HttpResult Get(int port, const std::string& target, std::chrono::milliseconds deadline = 10s,
               const std::string& sourceAddress = "");

// A connection kept open, for keep-alive and slow clients.
class Connection {
 public:
  Connection(const std::string& address, int port, const std::string& sourceAddress = "");
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  bool Send(const std::string& bytes);
  // Reads one answer; after a HEAD request the answer has headers only, whatever they announce.
  HttpResult ReadAnswer(std::chrono::milliseconds deadline, bool toHead = false);
  // True when the server closes the connection (reads EOF) within the deadline.
  bool ClosedWithin(std::chrono::milliseconds deadline);
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  std::string pending_;  // bytes read past the last answer
};

std::string UrlEncode(const std::string& text);

}  // namespace station::test
