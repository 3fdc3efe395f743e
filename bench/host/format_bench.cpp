// What the program's own code adds to a minute and a tick, on the host: each format beside the
// one snprintf of the same text into a stack buffer, which no implementation can do without.
// The values change with every iteration, as a meter's do, so that no run formats one number
// over and over.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "monitor/schedule.h"
#include "monitor/status_text.h"
#include "outputs/http_request.h"
#include "outputs/log_record.h"

namespace {

const char kDeviceId[] = "USBRH-SIM-0001";
const char kReportAddress[] = "reporthost/cgi-bin/store.cgi";

// Readings as the meter gives them: two decimals, drifting within the usual ranges.
struct Readings {
  int step = 0;
  double Temperature() const { return 20.0 + (step % 600) * 0.01; }
  double Humidity() const { return 35.0 + (step % 3000) * 0.01; }
  void Next() { ++step; }
};

void LogRecord(benchmark::State& state) {
  Readings readings;
  TimeStamp stamp = {2024, 7, 5, 14, 3, 0};
  for (auto _ : state) {
    std::string record = FormatLogRecord(stamp, Reading{readings.Temperature(), readings.Humidity()});
    benchmark::DoNotOptimize(record);
    readings.Next();
  }
}

void LogRecordFloor(benchmark::State& state) {
  Readings readings;
  for (auto _ : state) {
    char buffer[512];
    int length = std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d,%lf,%lf\r\n", 2024, 7, 5, 14, 3, 0,
                               readings.Temperature(), readings.Humidity());
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(buffer);
    readings.Next();
  }
}

void StatusText(benchmark::State& state) {
  Readings readings;
  const std::string id = kDeviceId;
  TimeStamp stamp = {2024, 7, 5, 14, 3, 0};
  for (auto _ : state) {
    std::string text = FormatStatusText(id, stamp, Reading{readings.Temperature(), readings.Humidity()});
    benchmark::DoNotOptimize(text);
    readings.Next();
  }
}

void StatusTextFloor(benchmark::State& state) {
  Readings readings;
  for (auto _ : state) {
    char buffer[1024];
    int length = std::snprintf(buffer, sizeof buffer, "%s\n%04d/%02d/%02d %02d:%02d:%02d\ntemp=%lf humid=%lf",
                               kDeviceId, 2024, 7, 5, 14, 3, 0, readings.Temperature(), readings.Humidity());
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(buffer);
    readings.Next();
  }
}

// The whole of what a report computes before it touches a socket: the address split and the
// request bytes.
void ReportRequest(benchmark::State& state) {
  Readings readings;
  const std::string address = kReportAddress;
  for (auto _ : state) {
    ReportAddress split = SplitReportAddress(address);
    std::string request = BuildReportRequest(split.path, Reading{readings.Temperature(), readings.Humidity()});
    benchmark::DoNotOptimize(split.host);
    benchmark::DoNotOptimize(request);
    readings.Next();
  }
}

void ReportRequestFloor(benchmark::State& state) {
  Readings readings;
  for (auto _ : state) {
    char buffer[1024];
    int length = std::snprintf(buffer, sizeof buffer, "GET %s?temp=%lf&humid=%lf HTTP/1.0\r\n\r\n", kReportAddress + 10,
                               readings.Temperature(), readings.Humidity());
    benchmark::DoNotOptimize(length);
    benchmark::DoNotOptimize(buffer);
    readings.Next();
  }
}

// The decision of every tick; the minute changes once in sixty ticks, as it does.
void TickPlanDecision(benchmark::State& state) {
  int tick = 0;
  for (auto _ : state) {
    int previous = (tick / 60) % 60;
    int current = ((tick + 1) / 60) % 60;
    TickPlan plan = PlanTick(previous, current, (tick & 1) != 0);
    benchmark::DoNotOptimize(plan);
    ++tick;
  }
}

}  // namespace

BENCHMARK(LogRecord);
BENCHMARK(LogRecordFloor);
BENCHMARK(StatusText);
BENCHMARK(StatusTextFloor);
BENCHMARK(ReportRequest);
BENCHMARK(ReportRequestFloor);
BENCHMARK(TickPlanDecision);

BENCHMARK_MAIN();
