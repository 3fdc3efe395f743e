#include "core/metrics_text.h"

#include <cstdio>

#include "core/decimal.h"
#include "core/dew_point.h"

namespace station {

namespace {

std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.17g", value);
  return text;
}

void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

void StationSample(std::string& out, const char* name, const StationGauges& station, const std::string& value) {
  out += name;
  out += "{station=\"" + EscapeLabelValue(station.id) + "\",name=\"" + EscapeLabelValue(station.name) + "\"} " + value +
         "\n";
}

}  // namespace

std::string EscapeLabelValue(const std::string& value) {
  std::string escaped;
  for (char c : value) {
    if (c == '\\')
      escaped += "\\\\";
    else if (c == '"')
      escaped += "\\\"";
    else if (c == '\n')
      escaped += "\\n";
    else
      escaped += c;
  }
  return escaped;
}

std::string RenderMetrics(const MetricsSnapshot& s) {
  std::string out;
  Family(out, "dewlark_station_temperature_celsius", "gauge", "The last temperature a station reported.");
  for (const auto& st : s.stations) {
    StationSample(out, "dewlark_station_temperature_celsius", st, FormatMicros(st.temperatureMicros));
  }
  Family(out, "dewlark_station_humidity_percent", "gauge", "The last relative humidity a station reported.");
  for (const auto& st : s.stations) {
    StationSample(out, "dewlark_station_humidity_percent", st, FormatMicros(st.humidityMicros));
  }
  Family(out, "dewlark_station_dew_point_celsius", "gauge",
         "The dew point of a station's last reading (Magnus formula over water); absent at 0 % humidity or less.");
  for (const auto& st : s.stations) {
    auto dewPoint = DewPoint(MicrosToDouble(st.temperatureMicros), MicrosToDouble(st.humidityMicros));
    if (dewPoint) StationSample(out, "dewlark_station_dew_point_celsius", st, Number(*dewPoint));
  }
  Family(out, "dewlark_station_last_report_timestamp_seconds", "gauge",
         "When a station's last reading arrived, in seconds since 1970 (UTC).");
  for (const auto& st : s.stations) {
    StationSample(out, "dewlark_station_last_report_timestamp_seconds", st, std::to_string(st.lastReportUnixSeconds));
  }
  Family(out, "dewlark_station_answers_total", "counter", "Requests answered, by status code and reason.");
  for (const auto& a : s.answers) {
    out += "dewlark_station_answers_total{code=\"" + std::to_string(a.code) + "\",reason=\"" +
           EscapeLabelValue(a.reason) + "\"} " + std::to_string(a.count) + "\n";
  }
  Family(out, "dewlark_station_database_writable", "gauge",
         "1 while a reading can be stored, 0 while the database cannot take one (see /healthz for why).");
  out += std::string("dewlark_station_database_writable ") + (s.databaseWritable ? "1" : "0") + "\n";
  Family(out, "dewlark_station_commits_total", "counter", "Database commits of received readings.");
  out += "dewlark_station_commits_total " + std::to_string(s.commits) + "\n";
  Family(out, "dewlark_station_readings_committed_total", "counter", "Received readings committed.");
  out += "dewlark_station_readings_committed_total " + std::to_string(s.readingsCommitted) + "\n";
  Family(out, "dewlark_station_commit_duration_seconds", "histogram",
         "Time from a commit's start to its end, the readings it holds waiting on it.");
  std::uint64_t cumulative = 0;
  const HistogramValues& h = s.commitSeconds;
  for (std::size_t i = 0; i < h.upperBounds.size(); ++i) {
    cumulative += i < h.counts.size() ? h.counts[i] : 0;
    out += "dewlark_station_commit_duration_seconds_bucket{le=\"" + Number(h.upperBounds[i]) + "\"} " +
           std::to_string(cumulative) + "\n";
  }
  if (h.counts.size() > h.upperBounds.size()) cumulative += h.counts[h.upperBounds.size()];
  out += "dewlark_station_commit_duration_seconds_bucket{le=\"+Inf\"} " + std::to_string(cumulative) + "\n";
  out += "dewlark_station_commit_duration_seconds_sum " + Number(h.sum) + "\n";
  out += "dewlark_station_commit_duration_seconds_count " + std::to_string(cumulative) + "\n";
  return out;
}

}  // namespace station
