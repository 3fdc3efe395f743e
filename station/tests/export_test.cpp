// The CSV export as a long answer: sent in pieces as it is read, it reaches a slow client whole
// and an HTTP/1.0 client as the same bytes; its first byte comes soon; a client that stops reading
// is cut off at the progress deadline; four exports at once leave the station's memory bounded and
// its reports answered at once; and the exports at once are bounded per address and in all.
// Runs in a namespace of its own (run-isolated): its clients are several loopback addresses.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

#include "station_support.h"

namespace station::test {
namespace {

namespace http = boost::beast::http;

constexpr std::int64_t kStart = 1704067200;  // 2024-01-01 00:00:00 UTC
constexpr std::int64_t kDay = 86400;
constexpr int kDays = 2 * 365 + 1;                                 // two years of minutes, 2024 a leap year
constexpr std::int64_t kYearEnd = kStart + 366 * kDay;             // 2025-01-01 00:00:00 UTC
constexpr auto kProgressDeadline = 15s;                            // the station's own
constexpr std::int64_t kSlowRate = 200 * 1000;                     // bytes a second
constexpr std::size_t kReportBound = 100;                          // ms, for each report during exports
constexpr std::size_t kMemoryBound = 64 * 1024 * 1024;             // resident bytes during exports
const std::string kTarget = "/api/readings.csv?station=%2Fyears";  // every reading, in UTC

std::string IsoTime(std::int64_t t) {
  std::time_t time = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&time, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Two years of minutes as Dewlark logs them, in UTC, seeded: a gap of a few hours every 37 days,
// and every 97th minute a second reading in the same second (warmer, so that it sorts after the
// first), so that some of the export's pages end between two readings of one second.
struct History {
  std::string text;                // the log file, and so the export of everything
  std::size_t firstYearBytes = 0;  // the lines before kYearEnd
  std::size_t lines = 0, firstYearLines = 0;
};

History MakeHistory() {
  History history;
  unsigned x = 20240101;
  auto line = [&](std::int64_t t, long tempMicros, long humidMicros) {
    std::time_t time = static_cast<std::time_t>(t);
    std::tm tm{};
    gmtime_r(&time, &tm);
    char text[64];
    std::snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d,%ld.%06ld,%ld.%06ld\r\n", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tempMicros / 1000000,
                  tempMicros % 1000000, humidMicros / 1000000, humidMicros % 1000000);
    history.text += text;
    ++history.lines;
  };
  for (std::int64_t minute = 0; minute < kDays * 1440LL; ++minute) {
    std::int64_t day = minute / 1440;
    if (day % 37 == 5 && minute % 1440 >= 600 && minute % 1440 < 840) continue;  // the PC was off
    std::int64_t t = kStart + minute * 60;
    if (t == kYearEnd) {
      history.firstYearBytes = history.text.size();
      history.firstYearLines = history.lines;
    }
    x = x * 1103515245u + 12345u;
    long temp = 15000000 + static_cast<long>((x >> 8) % 10000000);
    long humid = 30000000 + static_cast<long>((x >> 4) % 40000000);
    line(t, temp, humid);
    if (minute % 97 == 0) line(t, temp + 250000, humid);
  }
  return history;
}

// The resident memory of a process, from /proc; 0 when it cannot be read.
std::size_t ResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
  }
  return 0;
}

// One export as a client downloads it: from its own address, with a small receive buffer, at a
// bounded rate, after a pause, and through Beast's parser (chunked or ended by the connection).
struct DownloadOptions {
  std::string source = "127.0.0.1";
  std::string target = kTarget;
  int version = 11;
  std::int64_t rate = 0;  // bytes a second; 0: as fast as it can
  std::chrono::milliseconds pause{0};
  std::chrono::milliseconds deadline{60000};
};

struct Download {
  bool answered = false;  // the whole answer was read
  int status = 0;
  std::string body;
  std::string retryAfter, transferEncoding;
  bool closed = false;  // the station ended the connection
  Clock::duration firstByte{}, whole{};
};

Download Fetch(int port, const DownloadOptions& options) {
  Download result;
  Connection connection("127.0.0.1", port, options.source);
  int small = 16 * 1024;
  setsockopt(connection.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  auto start = Clock::now();
  auto end = start + options.deadline;
  std::string version = options.version == 10 ? "HTTP/1.0" : "HTTP/1.1";
  if (!connection.Send("GET " + options.target + " " + version + "\r\nHost: station\r\n\r\n")) return result;
  if (options.pause.count() > 0) std::this_thread::sleep_for(options.pause);
  http::response_parser<http::string_body> parser;
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  std::string buffer;
  std::int64_t received = 0;
  boost::beast::error_code ec;
  bool sawBody = false;
  while (!parser.is_done()) {
    while (!buffer.empty() && !parser.is_done()) {
      std::size_t used = parser.put(boost::asio::buffer(buffer), ec);
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec) return result;
      buffer.erase(0, used);
      if (used == 0) break;
    }
    if (!sawBody && parser.is_header_done() && !parser.get().body().empty()) {
      sawBody = true;
      result.firstByte = Clock::now() - start;
    }
    if (parser.is_done()) break;
    auto now = Clock::now();
    if (now >= end) return result;
    if (options.rate > 0) {  // no faster than the rate: wait until the bytes read so far are due
      auto due = start + options.pause + std::chrono::microseconds(received * 1000000 / options.rate);
      if (due > now) std::this_thread::sleep_for(due - now);
    }
    pollfd p{connection.fd(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count())) <= 0) {
      return result;
    }
    char chunk[4096];
    ssize_t n = recv(connection.fd(), chunk, sizeof chunk, 0);
    if (n <= 0) {
      result.closed = true;
      if (!parser.got_some()) return result;
      parser.put_eof(ec);
      if (ec || !parser.is_done()) return result;
      break;
    }
    received += n;
    buffer.append(chunk, static_cast<std::size_t>(n));
  }
  result.whole = Clock::now() - start;
  auto& response = parser.get();
  result.answered = true;
  result.status = static_cast<int>(response.result_int());
  result.body = std::move(response.body());
  result.retryAfter = std::string(response["Retry-After"]);
  result.transferEncoding = std::string(response[http::field::transfer_encoding]);
  return result;
}

// An export whose client reads its answer's header and then nothing: it holds an export slot
// until the station cuts it off or the client goes.
class StalledExport {
 public:
  StalledExport(int port, const std::string& source) : connection_("127.0.0.1", port, source) {
    int small = 4096;
    setsockopt(connection_.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    connection_.Send("GET " + kTarget + " HTTP/1.1\r\nHost: station\r\n\r\n");
    auto end = Clock::now() + 10s;
    while (head_.find("\r\n\r\n") == std::string::npos && Clock::now() < end) {
      pollfd p{connection_.fd(), POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char c;  // a byte at a time: nothing of the body is taken beyond the header
      if (recv(connection_.fd(), &c, 1, 0) != 1) break;
      head_ += c;
    }
  }
  // The status line of the answer, or "" when none came.
  std::string StatusLine() const { return head_.substr(0, head_.find("\r\n")); }
  // Reads on as fast as it can: true when the station ends the connection within the deadline.
  // `bytes` is what came after the header.
  bool EndsWithin(std::chrono::milliseconds deadline, std::size_t* bytes) {
    auto end = Clock::now() + deadline;
    *bytes = 0;
    while (Clock::now() < end) {
      pollfd p{connection_.fd(), POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char chunk[65536];
      ssize_t n = recv(connection_.fd(), chunk, sizeof chunk, 0);
      if (n <= 0) return true;
      *bytes += static_cast<std::size_t>(n);
    }
    return false;
  }

 private:
  Connection connection_;
  std::string head_;
};

std::size_t Lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

std::string FirstLine(const std::string& text) {
  return text.substr(0, text.find('\n') + 1);
}

std::string LastLine(const std::string& text) {
  if (text.size() < 2) return text;
  return text.substr(text.rfind('\n', text.size() - 2) + 1);
}

class Export : public ::testing::Test {
 protected:
  // One station with two years of minutes, imported as a user would, shared by the cases.
  static void SetUpTestSuite() {
    folder_ = new TempFolder;
    history_ = new History(MakeHistory());
    std::string data = *folder_ / "data";
    std::string log = *folder_ / "years.csv";
    std::ofstream(log, std::ios::binary) << history_->text;
    MakeDatabase(data);
    CommandResult imported =
        RunStation({"import", "--data", data, "--station", "/years", "--timezone", "UTC", log}, 300s);
    ASSERT_EQ(imported.exitCode, 0) << imported.err;
    station_ = new StationProcess(data);
  }
  static void TearDownTestSuite() {
    delete station_;
    delete history_;
    delete folder_;
  }
  void SetUp() override {
    ASSERT_NE(station_, nullptr);
    ASSERT_GT(station_->port(), 0);
  }
  static int Port() { return station_->port(); }

  static TempFolder* folder_;
  static History* history_;
  static StationProcess* station_;
};

TempFolder* Export::folder_ = nullptr;
History* Export::history_ = nullptr;
StationProcess* Export::station_ = nullptr;

TEST_F(Export, AYearReachesAClientReadingAt200KBaSecondWhole) {
  DownloadOptions slow;
  slow.target = kTarget + "&from=" + IsoTime(kStart) + "&to=" + IsoTime(kYearEnd - 1);
  slow.rate = kSlowRate;
  slow.deadline = 300s;  // the year takes about 110 s at this rate
  Download year = Fetch(Port(), slow);
  ASSERT_TRUE(year.answered) << "after " << std::chrono::duration_cast<std::chrono::seconds>(year.whole).count()
                             << " s, " << year.body.size() << " bytes";
  EXPECT_EQ(year.status, 200);
  EXPECT_EQ(year.transferEncoding, "chunked");
  std::string expected = history_->text.substr(0, history_->firstYearBytes);
  EXPECT_EQ(Lines(year.body), history_->firstYearLines);
  EXPECT_EQ(FirstLine(year.body), FirstLine(expected));
  EXPECT_EQ(LastLine(year.body), LastLine(expected));
  EXPECT_TRUE(year.body == expected) << "the body differs from the year's readings";
  // Far longer than the progress deadline: that deadline is not on the whole answer.
  EXPECT_GT(year.whole, 2 * kProgressDeadline);
}

TEST_F(Export, EveryReadingArrivesItsFirstByteSoonAndHttp10GetsTheSameBody) {
  Download chunked = Fetch(Port(), DownloadOptions{});
  ASSERT_TRUE(chunked.answered);
  EXPECT_EQ(chunked.status, 200);
  EXPECT_EQ(chunked.transferEncoding, "chunked");
  EXPECT_EQ(Lines(chunked.body), history_->lines);
  EXPECT_TRUE(chunked.body == history_->text) << "the body differs from every reading imported";
  auto firstMs = std::chrono::duration_cast<std::chrono::milliseconds>(chunked.firstByte).count();
  auto wholeMs = std::chrono::duration_cast<std::chrono::milliseconds>(chunked.whole).count();
  EXPECT_LT(firstMs, 100) << "the whole took " << wholeMs << " ms";
  EXPECT_LT(firstMs * 10, wholeMs);

  DownloadOptions old;
  old.version = 10;
  Download closedByEnd = Fetch(Port(), old);
  ASSERT_TRUE(closedByEnd.answered);
  EXPECT_EQ(closedByEnd.status, 200);
  EXPECT_EQ(closedByEnd.transferEncoding, "");
  EXPECT_TRUE(closedByEnd.closed);
  EXPECT_TRUE(closedByEnd.body == history_->text) << "HTTP/1.0 got " << closedByEnd.body.size() << " bytes";

  // A pause shorter than the progress deadline costs nothing: the client reads on and gets it all.
  DownloadOptions paused;
  paused.pause = 8s;
  Download late = Fetch(Port(), paused);
  ASSERT_TRUE(late.answered);
  EXPECT_TRUE(late.body == history_->text) << "after a pause, " << late.body.size() << " bytes";

  // The connection goes on after a chunked export.
  Connection connection("127.0.0.1", Port());
  std::string hour = kTarget + "&from=" + IsoTime(kStart) + "&to=" + IsoTime(kStart + 3599);
  ASSERT_TRUE(connection.Send("GET " + hour + " HTTP/1.1\r\nHost: station\r\n\r\nGET /healthz HTTP/1.1\r\n\r\n"));
  HttpResult first = connection.ReadAnswer(10s);
  HttpResult second = connection.ReadAnswer(10s);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(Lines(first.body), 60u + 1);  // the first minute has a second reading
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(second.body, "ok\n");

  // HEAD: GET's header without a body (nothing is read for it), and the connection goes on.
  Connection head("127.0.0.1", Port());
  ASSERT_TRUE(head.Send("HEAD " + kTarget +
                        " HTTP/1.1\r\nHost: station\r\n\r\n"
                        "GET /healthz HTTP/1.1\r\nHost: station\r\nConnection: close\r\n\r\n"));
  std::string bytes;
  auto end = Clock::now() + 10s;
  while (Clock::now() < end) {
    pollfd p{head.fd(), POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char chunk[4096];
    ssize_t n = recv(head.fd(), chunk, sizeof chunk, 0);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  std::size_t headEnd = bytes.find("\r\n\r\n");
  ASSERT_NE(headEnd, std::string::npos) << bytes;
  std::string header = bytes.substr(0, headEnd), after = bytes.substr(headEnd + 4);
  EXPECT_EQ(header.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << header;
  EXPECT_NE(header.find("Transfer-Encoding: chunked"), std::string::npos) << header;
  EXPECT_EQ(after.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "after the HEAD: " << after.substr(0, 200);
  EXPECT_TRUE(after.size() >= 3 && after.substr(after.size() - 3) == "ok\n") << after.substr(0, 200);
}

TEST_F(Export, FourExportsKeepMemoryBoundedAndReportsQuickAndAStalledClientIsCutOff) {
  // Two clients that stop reading after the header, and four that export again and again as fast
  // as they read, from two addresses; reports come from a third.
  StalledExport stalledA(Port(), "127.0.0.4"), stalledB(Port(), "127.0.0.4");
  ASSERT_EQ(stalledA.StatusLine(), "HTTP/1.1 200 OK");
  ASSERT_EQ(stalledB.StatusLine(), "HTTP/1.1 200 OK");
  auto stalledSince = Clock::now();
  std::atomic<bool> stop{false};
  std::atomic<int> exportsWhole{0}, exportsFailed{0};
  std::vector<std::thread> exporters;
  for (const char* source : {"127.0.0.1", "127.0.0.1", "127.0.0.2", "127.0.0.2"}) {
    exporters.emplace_back([&, source] {
      DownloadOptions fast;
      fast.source = source;
      fast.version = 10;
      while (!stop) {
        Download d = Fetch(Port(), fast);
        (d.answered && d.status == 200 && d.body.size() == history_->text.size() ? exportsWhole : exportsFailed)++;
      }
    });
  }
  std::atomic<std::size_t> largestResident{0};
  std::thread watcher([&] {
    while (!stop) {
      std::size_t resident = ResidentBytes(station_->pid());
      if (resident > largestResident) largestResident = resident;
      std::this_thread::sleep_for(50ms);
    }
  });
  std::this_thread::sleep_for(1s);  // every export under way

  // A report every 50 ms for as long as the stalled clients need to be cut off and then some.
  std::vector<long> latencies;
  int notStored = 0;
  for (int i = 0; Clock::now() - stalledSince < kProgressDeadline + 5s; ++i) {
    std::string target =
        "/probe?temp=" + std::to_string(20 + i % 10) + ".500000&humid=" + std::to_string(40 + i % 7) + ".250000";
    auto sent = Clock::now();
    HttpResult report = Exchange("127.0.0.1", Port(), "GET " + target + " HTTP/1.0\r\n\r\n", 5s, "127.0.0.3");
    latencies.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent).count());
    if (report.status != 200) ++notStored;
    std::this_thread::sleep_for(50ms);
  }
  std::size_t cutA = 0, cutB = 0;
  bool endedA = stalledA.EndsWithin(5s, &cutA), endedB = stalledB.EndsWithin(5s, &cutB);
  stop = true;
  for (auto& t : exporters) t.join();
  watcher.join();

  ASSERT_GE(latencies.size(), 200u);
  EXPECT_EQ(notStored, 0);
  long slowest = *std::max_element(latencies.begin(), latencies.end());
  EXPECT_LT(static_cast<std::size_t>(slowest), kReportBound) << "of " << latencies.size() << " reports";
  EXPECT_GE(exportsWhole.load(), 4) << exportsFailed.load() << " exports failed";
  EXPECT_EQ(exportsFailed.load(), 0);
  // The process started is the station itself, but for the Windows build, whose launcher it is.
  if (!kWindowsBuild) {
    EXPECT_GT(largestResident.load(), 0u);
    if (!kUnderAddressSanitizer) {
      EXPECT_LT(largestResident.load(), kMemoryBound) << "resident bytes at most";
    }
  }
  // Cut off: what was in flight arrives, then the end, well short of the whole answer.
  EXPECT_TRUE(endedA);
  EXPECT_TRUE(endedB);
  EXPECT_LT(cutA, history_->text.size() / 2);
  EXPECT_LT(cutB, history_->text.size() / 2);
  EXPECT_TRUE(station_->WaitForLog("cut off", 5s)) << station_->Log();
}

TEST_F(Export, ExportsAtOnceAreBoundedPerAddressAndInAll) {
  struct Case {
    const char* name;
    std::vector<std::string> holders;  // stalled exports running
    std::string from;                  // then one more, of an hour, from here
    int status;
  };
  // Each case has addresses of its own, and the one that fills every slot comes last: the slots of
  // a case before may still be held for the moment the station takes to see its clients go.
  const std::vector<Case> cases = {
      {"a second from one address", {"127.0.0.10"}, "127.0.0.10", 200},
      {"a third from one address", {"127.0.0.20", "127.0.0.20"}, "127.0.0.20", 429},
      {"another address beside two", {"127.0.0.30", "127.0.0.30"}, "127.0.0.31", 200},
      {"a ninth in all",
       {"127.0.0.40", "127.0.0.40", "127.0.0.41", "127.0.0.41", "127.0.0.42", "127.0.0.42", "127.0.0.43", "127.0.0.43"},
       "127.0.0.44",
       429},
  };
  DownloadOptions hour;
  hour.target = kTarget + "&from=" + IsoTime(kStart) + "&to=" + IsoTime(kStart + 3599);
  hour.deadline = 10s;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::vector<std::unique_ptr<StalledExport>> holders;
      for (const auto& source : c.holders) {
        // A holder finds its slot once those of the cases before are free again.
        auto end = Clock::now() + 10s;
        bool held = false;
        while (!held && Clock::now() < end) {
          auto holder = std::make_unique<StalledExport>(Port(), source);
          held = holder->StatusLine() == "HTTP/1.1 200 OK";
          if (held) {
            holders.push_back(std::move(holder));
          } else {
            std::this_thread::sleep_for(50ms);
          }
        }
        ASSERT_TRUE(held) << source;
      }
      hour.source = c.from;
      Download probe = Fetch(Port(), hour);
      ASSERT_TRUE(probe.answered);
      EXPECT_EQ(probe.status, c.status);
      if (c.status == 429) {
        EXPECT_EQ(probe.retryAfter, "10");
      } else {
        EXPECT_EQ(Lines(probe.body), 61u);
      }
    }
    // The holders went: their slots are free again once the station sees them go.
    auto end = Clock::now() + 10s;
    int status = 0;
    while (Clock::now() < end && (status = Fetch(Port(), hour).status) != 200) std::this_thread::sleep_for(50ms);
    EXPECT_EQ(status, 200) << "after the holders went";
  }
}

}  // namespace
}  // namespace station::test
