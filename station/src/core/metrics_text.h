#pragma once
// The Prometheus text exposition of the station: rendered from plain values, so that the HTTP
// handler only collects them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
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

struct AlertGauge {
  std::string stationId, stationName;  // the station's public id and name
  std::string rule;                    // the rule's name
  std::int64_t ruleId = 0;
  bool firing = false;
};

struct MetricsSnapshot {
  std::vector<AlertGauge> alerts;
  // The notification sender's, kept in the database so that they survive a restart.
  std::int64_t notificationsSent = 0, notificationAttemptsFailed = 0, notificationsDropped = 0, notificationsQueued = 0;
  std::vector<StationGauges> stations;
  std::vector<AnswerCount> answers;
  bool databaseWritable = true;  // a reading can be stored now
  std::uint64_t commits = 0;
  std::uint64_t readingsCommitted = 0;
  HistogramValues commitSeconds;
  std::string version = DEWLARK_STATION_VERSION;  // the build's, from the project's version
  std::optional<double> processStartSeconds;      // unix seconds; none when it cannot be known
};

std::string RenderMetrics(const MetricsSnapshot& snapshot);

// A sample value as the exposition writes it: the shortest decimal that reads back as the same
// double, and NaN, +Inf, -Inf.
std::string FormatMetricNumber(double value);

// When a process started, in unix seconds, from its /proc/PID/stat line (field 22, clock ticks
// after boot), /proc/stat (its "btime" line, the boot in unix seconds) and the ticks a second;
// none when either text is not of that form.
std::optional<double> ProcessStartSeconds(std::string_view processStat, std::string_view systemStat,
                                          long ticksPerSecond);

// A label value with backslash, double quote and line feed escaped.
std::string EscapeLabelValue(const std::string& value);

}  // namespace station
