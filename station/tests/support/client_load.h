#pragma once
// The loads the station's tests and benchmarks put on it, written once:
//   ReportLoad      clients sending reports as Dewlark does (HTTP/1.0, a new connection each),
//                   each report with a temperature of its own, every outcome and latency kept;
//   ConnectionLoad  many connections from one source address that are held open without a
//                   word after one keep-alive request, or that drip a report a byte a tick;
//                   either kind opens its connection again at the next tick once the station
//                   closes it, as a hostile client would.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace station::test {

struct ReportOutcome {
  int number = 0;  // the report's own number: its temperature is ReportLoad::Temperature(number)
  bool answered = false;
  int status = 0;
  std::chrono::steady_clock::duration latency{};
};

class ReportLoad {
 public:
  struct Options {
    int port = 0;
    std::string path = "/load";
    int clients = 16;
    int outOfRangeEvery = 0;         // every Nth report's humidity is out of range (0: none is)
    int limit = 0;                   // reports to send in all (0: until Stop)
    std::string sourceAddress = {};  // the clients' own address (any when empty)
    std::chrono::milliseconds pause{0};
    std::chrono::milliseconds deadline{10000};  // for each answer
  };
  explicit ReportLoad(Options options);
  ~ReportLoad() { Stop(); }
  ReportLoad(const ReportLoad&) = delete;
  ReportLoad& operator=(const ReportLoad&) = delete;

  // True once `limit` reports have their outcome, within the deadline; false as soon as every
  // client has stopped short of it.
  bool WaitUntilDone(std::chrono::milliseconds deadline);
  // Stops the clients (each ends the exchange it is in) and gives every outcome. A client stops
  // by itself at its first unanswered report: the station is gone or stuck.
  std::vector<ReportOutcome> Stop();

  // The temperature report `number` sends ("12.3456"), and as the export writes it ("12.345600").
  static std::string Temperature(int number);
  static std::string StoredTemperature(int number);

 private:
  void Client();
  void Send();  // the reports of one client
  Options options_;
  std::atomic<bool> stop_{false};
  std::atomic<int> next_{1};
  std::atomic<int> running_{0};
  std::mutex mutex_;
  std::vector<ReportOutcome> outcomes_;
  std::vector<std::thread> clients_;
};

// The median, 99th percentile and largest of some latencies.
struct LatencySummary {
  std::size_t count = 0;
  double medianMs = 0, p99Ms = 0, maxMs = 0;
};
LatencySummary Summarize(const std::vector<ReportOutcome>& outcomes);

class ConnectionLoad {
 public:
  enum class Kind {
    kHeld,  // one HTTP/1.1 keep-alive request, then silence
    kDrip,  // a report's request, one byte each tick
  };
  struct Options {
    Kind kind = Kind::kHeld;
    std::string address = "127.0.0.1";
    int port = 0;
    std::string sourceAddress = {};
    int connections = 0;
    std::chrono::milliseconds tick{1000};
  };
  struct Counts {
    std::uint64_t connected = 0;        // connections the station's kernel took
    std::uint64_t closedByStation = 0;  // of them, closed from the station's side
    std::uint64_t answers = 0;          // HTTP status lines read
    int open = 0;                       // open now
  };
  explicit ConnectionLoad(Options options);
  ~ConnectionLoad();
  ConnectionLoad(const ConnectionLoad&) = delete;
  ConnectionLoad& operator=(const ConnectionLoad&) = delete;

  Counts counts() const;
  // How many connections have been open, unclosed, for at least `age`.
  int OpenFor(std::chrono::steady_clock::duration age) const;

 private:
  struct Slot;
  void Run();
  Options options_;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;
  std::vector<Slot> slots_;
  Counts counts_;
  std::thread thread_;
};

}  // namespace station::test
