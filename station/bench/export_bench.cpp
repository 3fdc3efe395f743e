// The CSV export of ten years of minutes: its first byte and its whole time alone; the station's
// resident memory with four at once; and the latency of reports, one at a time from another
// address, during those four against the idle station. Prints key=value lines.
//   export_bench STATION_BINARY FOLDER PORT
// FOLDER is made and filled (a seeded history with gaps), then `STATION_BINARY serve` is started
// on 127.0.0.1:PORT and stopped at the end. The clients use 127.0.0.1, .2 and .3 (all loopback).

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "store/store.h"
#include "store/transaction.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::int64_t kStart = 1577836800;                      // 2020-01-01 00:00:00 UTC
constexpr std::int64_t kMinutes = 10LL * 365 * 1440 + 3 * 1440;  // ten years, three leap days
constexpr int kReports = 200;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Ten years of minutes: the PC off for a few hours every 37 days, values seeded.
void Fill(const std::string& folder) {
  station::Store store(folder, station::Store::Mode::kCreate);
  std::int64_t id = store.StationIdFor("/ten-years");
  unsigned x = 20200101;
  constexpr std::int64_t kBatch = 200000;
  for (std::int64_t begin = 0; begin < kMinutes; begin += kBatch) {
    station::Transaction transaction(store);
    for (std::int64_t m = begin; m < std::min(kMinutes, begin + kBatch); ++m) {
      if ((m / 1440) % 37 == 5 && m % 1440 >= 600 && m % 1440 < 840) continue;
      x = x * 1103515245u + 12345u;
      store.InsertReading(id, kStart + m * 60,
                          station::Measurement{15000000 + static_cast<std::int64_t>((x >> 8) % 10000000),
                                               30000000 + static_cast<std::int64_t>((x >> 4) % 40000000)});
    }
    transaction.Commit();
  }
}

int Connect(const char* source, int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, source, &local.sin_addr);
  sockaddr_in remote{};
  remote.sin_family = AF_INET;
  remote.sin_port = htons(static_cast<std::uint16_t>(port));
  inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// One request over HTTP/1.0, read to the end of the connection (at most `deadline`): the status,
// the time to the body's first byte and to the end, and the body's size.
struct Exchange {
  int status = 0;
  double firstByteMs = 0, wholeMs = 0;
  std::size_t bodyBytes = 0;
};

Exchange Request(const char* source, int port, const std::string& target, std::chrono::milliseconds deadline) {
  Exchange result;
  auto start = Clock::now();
  int fd = Connect(source, port);
  if (fd < 0) return result;
  std::string request = "GET " + target + " HTTP/1.0\r\n\r\n";
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    close(fd);
    return result;
  }
  std::string head;
  bool inBody = false;
  std::vector<char> chunk(256 * 1024);
  auto end = start + deadline;
  while (Clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = recv(fd, chunk.data(), chunk.size(), 0);
    if (n <= 0) {
      result.wholeMs = Ms(Clock::now() - start);
      break;
    }
    if (inBody) {
      if (result.bodyBytes == 0) result.firstByteMs = Ms(Clock::now() - start);
      result.bodyBytes += static_cast<std::size_t>(n);
      continue;
    }
    head.append(chunk.data(), static_cast<std::size_t>(n));
    std::size_t headEnd = head.find("\r\n\r\n");
    if (headEnd == std::string::npos) continue;
    inBody = true;
    if (head.size() >= 12) result.status = std::atoi(head.c_str() + 9);
    result.bodyBytes = head.size() - headEnd - 4;
    if (result.bodyBytes > 0) result.firstByteMs = Ms(Clock::now() - start);
  }
  if (inBody && result.firstByteMs == 0) result.firstByteMs = result.wholeMs;
  close(fd);
  return result;
}

std::size_t ResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// Reports one after another, 20 ms apart, from 127.0.0.3: median, p99 and max in ms, and how many
// were answered 200.
void Reports(const char* name, int port) {
  std::vector<double> ms;
  int ok = 0;
  for (int i = 0; i < kReports; ++i) {
    std::string target =
        "/bench-export?temp=" + std::to_string(20 + i % 10) + ".500000&humid=" + std::to_string(40 + i % 9) + ".0";
    Exchange e = Request("127.0.0.3", port, target, 10s);
    ms.push_back(e.wholeMs);
    ok += e.status == 200;
    std::this_thread::sleep_for(20ms);
  }
  std::sort(ms.begin(), ms.end());
  std::printf("%s_median_ms=%.2f %s_p99_ms=%.2f %s_max_ms=%.2f %s_ok=%d %s_of=%d\n", name, ms[ms.size() / 2], name,
              ms[static_cast<std::size_t>(0.99 * static_cast<double>(ms.size() - 1))], name, ms.back(), name, ok, name,
              kReports);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: export_bench STATION_BINARY FOLDER PORT\n");
    return 2;
  }
  std::string binary = argv[1], folder = argv[2];
  int port = std::atoi(argv[3]);
  auto filling = Clock::now();
  Fill(folder);
  std::printf("fill_s=%.1f\n", Ms(Clock::now() - filling) / 1000);

  std::string listen = "127.0.0.1:" + std::to_string(port);
  pid_t pid = fork();
  if (pid == 0) {
    execl(binary.c_str(), binary.c_str(), "serve", "--data", folder.c_str(), "--listen", listen.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  for (int i = 0; i < 100; ++i) {
    int fd = Connect("127.0.0.1", port);
    if (fd >= 0) {
      close(fd);
      break;
    }
    std::this_thread::sleep_for(100ms);
  }
  const std::string target = "/api/readings.csv?station=%2Ften-years";

  // Alone: the median of three.
  std::vector<Exchange> alone;
  for (int i = 0; i < 3; ++i) alone.push_back(Request("127.0.0.1", port, target, 300s));
  std::sort(alone.begin(), alone.end(), [](const Exchange& a, const Exchange& b) { return a.wholeMs < b.wholeMs; });
  std::printf("first_byte_ms=%.2f whole_s=%.2f bytes=%zu status=%d\n", alone[1].firstByteMs, alone[1].wholeMs / 1000,
              alone[1].bodyBytes, alone[1].status);
  std::printf("idle_rss_mb=%.1f\n", static_cast<double>(ResidentBytes(pid)) / 1048576);
  Reports("idle", port);

  // Four at once, from two addresses (two each is the limit), again and again while reports go.
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> largest{0};
  std::atomic<int> whole{0};
  std::vector<std::thread> exporters;
  for (const char* source : {"127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.2"}) {
    exporters.emplace_back([&, source] {
      while (!stop) {
        Exchange e = Request(source, port, target, 300s);
        if (e.status == 200 && e.bodyBytes == alone[1].bodyBytes) ++whole;
      }
    });
  }
  std::thread watcher([&] {
    while (!stop) {
      std::size_t rss = ResidentBytes(pid);
      if (rss > largest) largest = rss;
      std::this_thread::sleep_for(20ms);
    }
  });
  std::this_thread::sleep_for(500ms);
  Reports("four", port);
  stop = true;
  for (auto& t : exporters) t.join();
  watcher.join();
  std::printf("four_rss_mb=%.1f four_whole=%d\n", static_cast<double>(largest.load()) / 1048576, whole.load());
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  return 0;
}
