// Ingest load as Dewlark makes it, but from many meters at once: CONNECTIONS clients, each sending
// HTTP/1.0 GET reports on a new connection each, every report with values of its own (so that
// every 200 is a commit of a new row). Prints the rate, the median and p99 latency, and the 200s.
//   ingest_load HOST PORT CONNECTIONS REQUESTS [PATH]      (PATH /bench by default)

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// One exchange; true for a "200" status line. Latency in microseconds; `connected` false when the
// connection was never made (the station's kernel refused it, or no local port was free).
bool Report(const sockaddr_in& address, const std::string& path, int i, long long& micros, bool& connected) {
  auto start = std::chrono::steady_clock::now();
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  timeval timeout{15, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  bool ok = false;
  connected = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  if (connected) {
    char request[256];
    int length = std::snprintf(request, sizeof request, "GET %s?temp=%d.%06d&humid=50.000000 HTTP/1.0\r\n\r\n",
                               path.c_str(), i / 1000000, i % 1000000);
    if (send(fd, request, static_cast<size_t>(length), MSG_NOSIGNAL) == length) {
      char reply[512];
      std::string text;
      ssize_t n;
      while ((n = recv(fd, reply, sizeof reply, 0)) > 0) text.append(reply, static_cast<size_t>(n));
      ok = text.compare(0, 12, "HTTP/1.0 200") == 0 || text.compare(0, 12, "HTTP/1.1 200") == 0;
    }
  }
  close(fd);
  micros = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: ingest_load HOST PORT CONNECTIONS REQUESTS [PATH]\n");
    return 2;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(std::atoi(argv[2])));
  inet_pton(AF_INET, argv[1], &address.sin_addr);
  int connections = std::atoi(argv[3]);
  int requests = std::atoi(argv[4]);
  std::string path = argc == 6 ? argv[5] : "/bench";
  std::atomic<int> next{0};
  std::atomic<int> ok{0};
  std::atomic<int> unconnected{0};
  std::vector<std::vector<long long>> latencies(static_cast<size_t>(connections));
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> threads;
  for (int t = 0; t < connections; ++t) {
    threads.emplace_back([&, t] {
      for (int i; (i = next++) < requests;) {
        long long micros = 0;
        bool connected = false;
        if (Report(address, path, i, micros, connected)) ++ok;
        if (!connected) ++unconnected;
        latencies[static_cast<size_t>(t)].push_back(micros);
      }
    });
  }
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::vector<long long> all;
  for (auto& l : latencies) all.insert(all.end(), l.begin(), l.end());
  std::sort(all.begin(), all.end());
  auto at = [&](double q) {
    return all.empty() ? 0.0 : all[static_cast<size_t>(q * static_cast<double>(all.size() - 1))] / 1000.0;
  };
  std::printf("rate=%.0f median_ms=%.2f p99_ms=%.2f ok=%d of=%d unconnected=%d\n", requests / seconds, at(0.5),
              at(0.99), ok.load(), requests, unconnected.load());
  return ok.load() == requests ? 0 : 1;
}
