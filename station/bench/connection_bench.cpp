// Report latency from one client while others try to hold the station: idle first, then beside
// 1,100 keep-alive connections held from an address outside the allowed networks, then beside
// 1,500 connections dripping a byte a second from one allowed address. Prints key=value lines.
//   connection_bench PORT OUTSIDE_ADDRESS ALLOWED_ADDRESS REPORTS
// The station listens on 127.0.0.1:PORT and allows ALLOWED_ADDRESS, not OUTSIDE_ADDRESS; both
// are addresses of this machine (run-bench.sh adds them to lo in its namespace).

#include <cstdio>
#include <cstdlib>
#include <string>

#include "client_load.h"

namespace {

using namespace std::chrono_literals;
using station::test::ConnectionLoad;
using station::test::ReportLoad;

// One report at a time, as a meter sends them, from 127.0.0.1.
void Probe(const char* name, int port, int reports) {
  ReportLoad probe(ReportLoad::Options{port, std::string("/bench-") + name, 1, 0, reports, "", 5ms, 10000ms});
  probe.WaitUntilDone(std::chrono::milliseconds(reports * 1000));
  auto outcomes = probe.Stop();
  int ok = 0;
  for (const auto& o : outcomes) ok += o.answered && o.status == 200;
  auto summary = station::test::Summarize(outcomes);
  std::printf("%s_median_ms=%.3f %s_p99_ms=%.3f %s_max_ms=%.3f %s_ok=%d %s_of=%zu\n", name, summary.medianMs, name,
              summary.p99Ms, name, summary.maxMs, name, ok, name, summary.count);
}

void Beside(const char* name, ConnectionLoad::Kind kind, int connections, const std::string& source, int port,
            int reports) {
  ConnectionLoad load(ConnectionLoad::Options{kind, "127.0.0.1", port, source, connections, 1000ms});
  std::this_thread::sleep_for(2s);  // every connection tried, the first drips under way
  Probe(name, port, reports);
  auto counts = load.counts();
  std::printf("%s_connected=%llu %s_closed=%llu %s_answers=%llu %s_open_1s=%d\n", name,
              static_cast<unsigned long long>(counts.connected), name,
              static_cast<unsigned long long>(counts.closedByStation), name,
              static_cast<unsigned long long>(counts.answers), name, load.OpenFor(1s));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: connection_bench PORT OUTSIDE_ADDRESS ALLOWED_ADDRESS REPORTS\n");
    return 2;
  }
  int port = std::atoi(argv[1]);
  int reports = std::atoi(argv[4]);
  Probe("idle", port, reports);
  Beside("held", ConnectionLoad::Kind::kHeld, 1100, argv[2], port, reports);
  Beside("drip", ConnectionLoad::Kind::kDrip, 1500, argv[3], port, reports);
  return 0;
}
