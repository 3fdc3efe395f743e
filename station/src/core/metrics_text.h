#pragma once
// The Prometheus text exposition of the station: rendered from plain values, so that the HTTP
// handler only collects them.

#include <cstdint>
#include <string>
#include <vector>

namespace station {

struct StationGauges {
  std::string id;    // the station's public id: its "station" label
  std::string name;  // its "name" label
  std::int64_t temperatureMicros = 0;
  std::int64_t humidityMicros = 0;
  std::int64_t lastReportUnixSeconds = 0;
};

struct AnswerCount {
  int code = 0;
  std::string reason;
  std::uint64_t count = 0;
};

struct HistogramValues {
  std::vector<double> upperBounds;    // ascending, without +Inf
  std::vector<std::uint64_t> counts;  // per bound, not cumulative; one more for +Inf
  double sum = 0;
};

struct MetricsSnapshot {
  std::vector<StationGauges> stations;
  std::vector<AnswerCount> answers;
  bool databaseWritable = true;  // a reading can be stored now
  std::uint64_t commits = 0;
  std::uint64_t readingsCommitted = 0;
  HistogramValues commitSeconds;
};

std::string RenderMetrics(const MetricsSnapshot& snapshot);

// A label value with backslash, double quote and line feed escaped.
std::string EscapeLabelValue(const std::string& value);

}  // namespace station
