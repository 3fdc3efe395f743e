#include "core/metrics_text.h"

#include <charconv>
#include <algorithm>
#include <cmath>

#include "core/decimal.h"
#include "core/whole_number.h"
#include "core/dew_point.h"

namespace station {

std::string FormatMetricNumber(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // The shortest text that reads back as the same double: 0.0005, not 0.00050000000000000001;
  // plain decimals where they stay short (bounds, durations, times), exponents beyond.
  char text[128];
  double size = std::fabs(value);
  auto format = value == 0 || (size >= 1e-6 && size < 1e21) ? std::chars_format::fixed : std::chars_format::general;
  auto [end, error] = std::to_chars(text, text + sizeof text, value, format);
  return error == std::errc() ? std::string(text, end) : std::string("NaN");
}

std::optional<double> ProcessStartSeconds(std::string_view processStat, std::string_view systemStat,
                                          long ticksPerSecond) {
  // The program's name (field 2) is in parentheses and may hold spaces and parentheses itself:
  // the fields are counted from the last ')'.
  std::size_t close = processStat.rfind(')');
  if (close == std::string_view::npos || ticksPerSecond <= 0) return std::nullopt;
  std::string_view rest = processStat.substr(close + 1);
  std::optional<unsigned long long> ticks;
  for (int field = 3; field <= 22; ++field) {
    std::size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest = rest.substr(start);
    std::size_t end = std::min(rest.find(' '), rest.size());
    if (field == 22) ticks = ParseWholeNumber<unsigned long long>(rest.substr(0, end));
    rest = rest.substr(end);
  }
  std::optional<unsigned long long> boot;
  for (std::size_t at = 0; at < systemStat.size();) {
    std::size_t end = std::min(systemStat.find('\n', at), systemStat.size());
    std::string_view line = systemStat.substr(at, end - at);
    if (line.rfind("btime ", 0) == 0) boot = ParseWholeNumber<unsigned long long>(line.substr(6));
    at = end + 1;
  }
  if (!ticks || !boot) return std::nullopt;
  return static_cast<double>(*boot) + static_cast<double>(*ticks) / static_cast<double>(ticksPerSecond);
}

namespace {

std::string Number(double value) {
  return FormatMetricNumber(value);
}

// Called before the samples of each family, so the two header lines appear even when there are no
// samples.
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
  // A single pass over the input, so a backslash added for a quote is not escaped again.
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
  // Relative humidity stays in percent, as the meter, Dewlark's log, the API and the page give it.
  Family(out, "dewlark_station_humidity_percent", "gauge",
         "The last relative humidity a station reported, in percent (0 to 100).");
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
  Family(out, "dewlark_station_alert_firing", "gauge", "1 while an alert rule is firing, else 0.");
  for (const auto& a : s.alerts) {
    out += "dewlark_station_alert_firing{station=\"" + EscapeLabelValue(a.stationId) + "\",name=\"" +
           EscapeLabelValue(a.stationName) + "\",rule=\"" + EscapeLabelValue(a.rule) + "\",id=\"" +
           std::to_string(a.ruleId) + "\"} " + (a.firing ? "1" : "0") + "\n";
  }
  Family(out, "dewlark_station_notifications_sent_total", "counter", "Alert notifications delivered.");
  out += "dewlark_station_notifications_sent_total " + std::to_string(s.notificationsSent) + "\n";
  Family(out, "dewlark_station_notification_failures_total", "counter",
         "Attempts at delivering an alert notification that failed (each is tried again, or dropped).");
  out += "dewlark_station_notification_failures_total " + std::to_string(s.notificationAttemptsFailed) + "\n";
  Family(out, "dewlark_station_notifications_dropped_total", "counter",
         "Alert notifications given up: undelivered for a day, or pushed out of a full queue.");
  out += "dewlark_station_notifications_dropped_total " + std::to_string(s.notificationsDropped) + "\n";
  Family(out, "dewlark_station_notifications_queued", "gauge", "Alert notifications waiting to be delivered.");
  out += "dewlark_station_notifications_queued " + std::to_string(s.notificationsQueued) + "\n";
  Family(out, "dewlark_station_build_info", "gauge", "Always 1, labelled with the station's version.");
  out += "dewlark_station_build_info{version=\"" + EscapeLabelValue(s.version) + "\"} 1\n";
  if (s.processStartSeconds) {
    Family(out, "process_start_time_seconds", "gauge", "When the station's process started, in seconds since 1970.");
    out += "process_start_time_seconds " + Number(*s.processStartSeconds) + "\n";
  }
  return out;
}

}  // namespace station
