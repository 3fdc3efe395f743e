#include "server/data_routes.h"

#include <cmath>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "core/civil_time.h"
#include "core/decimal.h"
#include "core/dew_point.h"
#include "core/log_line.h"
#include "core/metrics_text.h"
#include "core/station_key.h"
#include "core/time_zone.h"
#include "core/whole_number.h"
#include "store/range_query.h"
#include "system/process_start.h"
#include "system/zone_files.h"
#include "web_assets.h"

namespace station {

namespace {

using nlohmann::json;

constexpr int kDefaultPoints = 1000;
constexpr int kMaxPoints = 10000;

HttpAnswer JsonAnswer(Answer answer, const json& value) {
  HttpAnswer a;
  a.answer = answer;
  a.contentType = "application/json";
  // Keys and names are kept as valid UTF-8; "replace" only guards against a surprise.
  a.body = value.dump(-1, ' ', false, json::error_handler_t::replace);
  a.body += '\n';
  return a;
}

HttpAnswer TextAnswer(Answer answer, std::string body) {
  HttpAnswer a;
  a.answer = answer;
  a.body = std::move(body);
  return a;
}

HttpAnswer JsonError(Answer answer, const std::string& message) {
  return JsonAnswer(answer, json{{"error", message}});
}

double Round(double value, double unit) {
  return std::round(value / unit) * unit;
}

json DewPointJson(double temperature, double humidity) {
  auto dewPoint = DewPoint(temperature, humidity);
  return dewPoint ? json(Round(*dewPoint, 0.01)) : json(nullptr);
}

// The zone a client names, or nullopt when the name is not a zone: a folder of the zone database
// ("Europe"), a file that is not one, a name too long for a path.
std::optional<TimeZone> ZoneNamed(const std::string& name) {
  try {
    return LoadZone(name);
  } catch (const std::exception&) {
    // Reading a folder as a file throws from the stream; the name is the client's mistake.
    return std::nullopt;
  }
}

// The station and the range of a readings query, or the answer that refuses it.
struct RangeRequest {
  StationInfo station;
  std::int64_t from = 0, to = 0;
  bool empty = false;  // a station without readings and no range given
};

std::variant<RangeRequest, HttpAnswer> ReadRangeRequest(std::string_view query, Store& store) {
  bool repeated = false;
  auto key = FindQueryParameter(query, "station", &repeated);
  if (!key || repeated) return JsonError(Answer::kBadParameter, "give one station=KEY");
  auto station = store.FindStation(*key);
  if (!station) return JsonError(Answer::kNotFound, "no station " + *key);
  RangeRequest request;
  request.station = *station;
  auto fromText = FindQueryParameter(query, "from", &repeated);
  auto toText = FindQueryParameter(query, "to", &repeated);
  if (repeated) return JsonError(Answer::kBadParameter, "a parameter is given twice");
  std::optional<std::int64_t> from = station->first;
  std::optional<std::int64_t> to;
  if (station->latest) to = station->latest->time;
  if (fromText && !(from = ParseIsoTime(*fromText))) {
    return JsonError(Answer::kBadParameter, "from is not an ISO 8601 time such as 2026-12-18T10:00:00Z");
  }
  if (toText && !(to = ParseIsoTime(*toText))) {
    return JsonError(Answer::kBadParameter, "to is not an ISO 8601 time such as 2026-12-18T10:00:00Z");
  }
  if (!from || !to) {
    // No readings yet and one end not given: an empty answer for whatever was given.
    request.empty = true;
    request.from = from.value_or(to.value_or(0));
    request.to = to.value_or(request.from);
    return request;
  }
  if (*from > *to) return JsonError(Answer::kBadParameter, "from is after to");
  request.from = *from;
  request.to = *to;
  return request;
}

// Serves a query that names a station and a range: `serve` gets the store and the range, under
// the readers' lock, unless the query is refused.
template <typename Serve>
HttpAnswer ServeRange(std::string_view query, DataContext& context, Serve serve) {
  HttpAnswer answer;
  context.readers.With([&](Store& store) {
    auto request = ReadRangeRequest(query, store);
    if (auto* refused = std::get_if<HttpAnswer>(&request)) {
      answer = *refused;
    } else {
      answer = serve(store, std::get<RangeRequest>(request));
    }
  });
  return answer;
}

HttpAnswer Stations(DataContext& context) {
  json list = json::array();
  std::int64_t now = context.now();
  context.readers.With([&](Store& store) {
    for (const StationInfo& s : store.ListStations()) {
      json item{{"key", s.key}, {"name", s.name}, {"count", s.count}};
      item["first"] = s.first ? json(FormatIsoUtc(*s.first)) : json(nullptr);
      if (s.latest) {
        double t = MicrosToDouble(s.latest->value.temperatureMicros);
        double h = MicrosToDouble(s.latest->value.humidityMicros);
        item["last"] = FormatIsoUtc(s.latest->time);
        item["latest"] = json{{"time", FormatIsoUtc(s.latest->time)},
                              {"temperature", t},
                              {"humidity", h},
                              {"dewPoint", DewPointJson(t, h)},
                              {"ageSeconds", now - s.latest->time}};
      } else {
        item["last"] = nullptr;
        item["latest"] = nullptr;
      }
      list.push_back(std::move(item));
    }
  });
  return JsonAnswer(Answer::kServed, json{{"now", FormatIsoUtc(now)}, {"stations", std::move(list)}});
}

HttpAnswer Readings(std::string_view query, DataContext& context) {
  bool repeated = false;
  int points = kDefaultPoints;
  if (auto text = FindQueryParameter(query, "points", &repeated)) {
    auto value = ParseWholeNumber<std::int64_t>(*text);
    if (!value || *value < 1 || *value > kMaxPoints) {
      return JsonError(Answer::kBadParameter, "points must be a whole number from 1 to 10000");
    }
    points = static_cast<int>(*value);
  }
  if (repeated) return JsonError(Answer::kBadParameter, "points is given twice");
  return ServeRange(query, context, [&](Store& store, const RangeRequest& r) {
    RangeResult result;
    if (!r.empty) result = QueryRange(store, r.station.id, r.from, r.to, points);
    json time = json::array(), count = json::array(), dew = json::array();
    json tMin = json::array(), tMean = json::array(), tMax = json::array();
    json hMin = json::array(), hMean = json::array(), hMax = json::array();
    for (const Cell& c : result.rows) {
      double n = static_cast<double>(c.count);
      double tm = Round(static_cast<double>(c.temperatureSum) / n / kMicrosPerUnit, 1e-6);
      double hm = Round(static_cast<double>(c.humiditySum) / n / kMicrosPerUnit, 1e-6);
      time.push_back(c.start);
      count.push_back(c.count);
      tMin.push_back(MicrosToDouble(c.temperatureMin));
      tMean.push_back(tm);
      tMax.push_back(MicrosToDouble(c.temperatureMax));
      hMin.push_back(MicrosToDouble(c.humidityMin));
      hMean.push_back(hm);
      hMax.push_back(MicrosToDouble(c.humidityMax));
      dew.push_back(DewPointJson(tm, hm));
    }
    json body{{"station", r.station.key},
              {"from", r.empty && r.from == 0 ? json(nullptr) : json(FormatIsoUtc(r.from))},
              {"to", r.empty && r.to == 0 ? json(nullptr) : json(FormatIsoUtc(r.to))},
              {"kind", result.raw ? "raw" : "buckets"},
              {"bucketSeconds", result.bucketSeconds},
              {"time", std::move(time)},
              {"count", std::move(count)},
              {"temperature", {{"min", std::move(tMin)}, {"mean", std::move(tMean)}, {"max", std::move(tMax)}}},
              {"humidity", {{"min", std::move(hMin)}, {"mean", std::move(hMean)}, {"max", std::move(hMax)}}},
              {"dewPoint", std::move(dew)}};
    return JsonAnswer(Answer::kServed, body);
  });
}

HttpAnswer ReadingsCsv(std::string_view query, DataContext& context) {
  bool repeated = false;
  auto zoneName = FindQueryParameter(query, "timezone", &repeated);
  std::optional<TimeZone> zone = ZoneNamed(zoneName.value_or("UTC"));
  if (!zone || repeated) return JsonError(Answer::kBadParameter, "timezone must name one IANA time zone");
  return ServeRange(query, context, [&](Store& store, const RangeRequest& r) {
    HttpAnswer answer;
    answer.answer = Answer::kServed;
    answer.contentType = "text/csv; charset=us-ascii";
    answer.headers.emplace_back("Content-Disposition", "attachment; filename=\"readings.csv\"");
    if (r.empty) return answer;
    for (const StoredReading& row : store.Readings(r.station.id, r.from, r.to)) {
      CivilTime local = CivilFromSeconds(row.time + zone->OffsetAt(row.time));
      answer.body += FormatLogLine(local, row.value.temperatureMicros, row.value.humidityMicros);
    }
    return answer;
  });
}

HttpAnswer Metrics(DataContext& context) {
  MetricsSnapshot snapshot;
  context.readers.With([&](Store& store) {
    for (const StationInfo& s : store.ListStations()) {
      if (!s.latest) continue;
      snapshot.stations.push_back(
          StationGauges{s.key, s.latest->value.temperatureMicros, s.latest->value.humidityMicros, s.latest->time});
    }
  });
  snapshot.answers = context.counters.Snapshot();
  IngestStats stats = context.ingest.Stats();
  snapshot.commits = stats.commits;
  snapshot.readingsCommitted = stats.readings;
  snapshot.commitSeconds.upperBounds.assign(std::begin(kCommitSecondsBounds), std::end(kCommitSecondsBounds));
  snapshot.commitSeconds.counts = stats.commitBuckets;
  snapshot.commitSeconds.sum = stats.commitSecondsSum;
  snapshot.processStartSeconds = ThisProcessStartSeconds();
  HttpAnswer answer;
  answer.contentType = "text/plain; version=0.0.4; charset=utf-8";
  answer.body = RenderMetrics(snapshot);
  return answer;
}

HttpAnswer Health(DataContext& context) {
  std::optional<std::string> problem = context.ingest.WriteProblem();
  if (!problem) context.readers.With([&](Store& store) { problem = store.Problem(); });
  HttpAnswer answer;
  if (problem) {
    answer.answer = Answer::kUnavailable;
    answer.body = *problem + "\n";
    return answer;
  }
  answer.body = "ok\n";
  return answer;
}

}  // namespace

HttpAnswer ServeData(std::string_view target, DataContext& context) {
  std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  try {
    if (path == "/api/stations") return Stations(context);
    if (path == "/api/readings") return Readings(query, context);
    if (path == "/api/readings.csv") return ReadingsCsv(query, context);
    if (path == "/metrics") return Metrics(context);
    if (path == "/healthz") return Health(context);
  } catch (const StoreError& e) {
    return TextAnswer(Answer::kUnavailable, std::string("the database is unavailable: ") + e.what() + "\n");
  } catch (const std::exception&) {
    // Nothing a client sends should get here; should something, the client gets an answer and the
    // station goes on. The reason is not the client's to read.
    return TextAnswer(Answer::kInternalError, std::string(TextOf(Answer::kInternalError)));
  }
  if (auto asset = FindWebAsset(path)) {
    HttpAnswer answer;
    answer.contentType = std::string(asset->contentType);
    answer.body = std::string(asset->body);
    answer.headers.emplace_back("Cache-Control", "no-cache");
    return answer;
  }
  return TextAnswer(Answer::kNotFound, std::string(TextOf(Answer::kNotFound)));
}

}  // namespace station
