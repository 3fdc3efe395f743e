#include "server/data_routes.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <variant>

#include "core/civil_time.h"
#include "core/decimal.h"
#include "core/dew_point.h"
#include "core/log_line.h"
#include "core/measurement.h"
#include "core/metrics_text.h"
#include "core/station_key.h"
#include "core/time_zone.h"
#include "core/whole_number.h"
#include "store/range_query.h"
#include "store/store_error.h"
#include "system/process_start.h"
#include "system/zone_files.h"
#include "web_assets.h"

namespace station {

namespace {

constexpr int kDefaultPoints = 1000;
constexpr int kMaxPoints = 10000;
// The overview's day of each station: at most this many points, read from the summaries.
constexpr int kOverviewPoints = 96;
constexpr std::int64_t kDaySeconds = 86400;
// A reading's values are given as stored, to the millionth; a mean or a dew point is a figure
// computed from them and is given to this many decimals.
constexpr int kStoredDecimals = 6;
constexpr int kComputedDecimals = 3;

// The decimal text of scaled / 10^decimals with no trailing zeros: "24.6", "-3.75", "0". Written
// from the integer, so that it is exactly the stored decimal: a double's shortest form is not
// always (-49.998977 would come out as -49.998976999999996).
std::string DecimalText(std::int64_t scaled, int decimals) {
  std::uint64_t magnitude = scaled < 0 ? 0 - static_cast<std::uint64_t>(scaled) : static_cast<std::uint64_t>(scaled);
  std::uint64_t unit = 1;
  for (int i = 0; i < decimals; ++i) unit *= 10;
  std::string text = scaled < 0 ? "-" : "";
  text += std::to_string(magnitude / unit);
  std::uint64_t fraction = magnitude % unit;
  if (fraction != 0) {
    std::string digits = std::to_string(fraction);
    digits.insert(0, static_cast<std::size_t>(decimals) - digits.size(), '0');
    digits.erase(digits.find_last_not_of('0') + 1);
    text += '.' + digits;
  }
  return text;
}

// numerator / denominator rounded half away from zero; denominator > 0.
std::int64_t RoundedQuotient(std::int64_t numerator, std::int64_t denominator) {
  std::int64_t quotient = numerator / denominator, remainder = numerator % denominator;
  if (2 * (remainder < 0 ? -remainder : remainder) >= denominator) quotient += numerator < 0 ? -1 : 1;
  return quotient;
}

std::int64_t Power10(int exponent) {
  std::int64_t value = 1;
  for (int i = 0; i < exponent; ++i) value *= 10;
  return value;
}

// A JSON text written front to back, with the commas put in; strings are escaped by nlohmann's
// own writer, numbers are written exactly as given.
class JsonWriter {
 public:
  JsonWriter& BeginObject() { return Open('{'); }
  JsonWriter& EndObject() { return Close('}'); }
  JsonWriter& BeginArray() { return Open('['); }
  JsonWriter& EndArray() { return Close(']'); }
  JsonWriter& Key(std::string_view name) {
    String(name);
    out_ += ':';
    afterKey_ = true;
    return *this;
  }
  JsonWriter& String(std::string_view text) {
    // Keys and names are kept as valid UTF-8; "replace" only guards against a surprise.
    return Raw(nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  }
  JsonWriter& Integer(std::int64_t value) { return Raw(std::to_string(value)); }
  JsonWriter& Decimal(std::int64_t scaled, int decimals) { return Raw(DecimalText(scaled, decimals)); }
  JsonWriter& Null() { return Raw("null"); }
  JsonWriter& Optional(const std::optional<std::int64_t>& scaled, int decimals) {
    return scaled ? Decimal(*scaled, decimals) : Null();
  }
  std::string Take() {
    out_ += '\n';
    return std::move(out_);
  }

 private:
  void Separate() {
    if (!afterKey_ && !first_.empty() && !first_.back()) out_ += ',';
    if (!first_.empty()) first_.back() = false;
    afterKey_ = false;
  }
  JsonWriter& Raw(std::string_view text) {
    Separate();
    out_ += text;
    return *this;
  }
  JsonWriter& Open(char bracket) {
    Separate();
    out_ += bracket;
    first_.push_back(true);
    return *this;
  }
  JsonWriter& Close(char bracket) {
    out_ += bracket;
    first_.pop_back();
    return *this;
  }

  std::string out_;
  std::vector<bool> first_;  // per open object or array: nothing written in it yet
  bool afterKey_ = false;
};

HttpAnswer TextAnswer(Answer answer, std::string body) {
  HttpAnswer a;
  a.answer = answer;
  a.body = std::move(body);
  return a;
}

HttpAnswer JsonAnswer(Answer answer, std::string body) {
  HttpAnswer a;
  a.answer = answer;
  a.contentType = "application/json";
  a.body = std::move(body);
  return a;
}

HttpAnswer JsonError(Answer answer, std::string_view message) {
  JsonWriter json;
  json.BeginObject().Key("error").String(message).EndObject();
  return JsonAnswer(answer, json.Take());
}

// --- The store's records as these routes read them. ---

// A cell's lowest, highest and summed values of each quantity, in kQuantities' order.
struct CellMembers {
  std::int64_t Cell::*min;
  std::int64_t Cell::*max;
  std::int64_t Cell::*sum;
};
constexpr std::array<CellMembers, kQuantities.size()> kCellMembers = {{
    {&Cell::temperatureMin, &Cell::temperatureMax, &Cell::temperatureSum},
    {&Cell::humidityMin, &Cell::humidityMax, &Cell::humiditySum},
}};
static_assert(kQuantities[0].member == &Measurement::temperatureMicros &&
                  kQuantities[1].member == &Measurement::humidityMicros,
              "kCellMembers follows kQuantities");
constexpr std::size_t kTemperature = 0, kHumidity = 1;  // the dew point's two inputs

// The station a reader names: by its public id, or, for a station whose key is no secret (one
// that `add` did not make), by its key too, so that links made before public ids keep working.
// A report path that `add` made names nothing here: it is the right to report, not to be shown.
std::optional<StationInfo> FindReadableStation(Store& store, const std::string& id) {
  if (auto station = store.FindStationByPublicId(id)) return station;
  auto byKey = store.FindStation(id);
  if (byKey && !byKey->madeByAdd) return byKey;
  return std::nullopt;
}

// --- Figures computed from the stored values. ---

// The mean of `sum` over `count` readings (millionths), to kComputedDecimals.
std::int64_t MeanScaled(std::int64_t sum, std::int64_t count) {
  return RoundedQuotient(sum, count * Power10(kStoredDecimals - kComputedDecimals));
}

// The dew point to kComputedDecimals; nullopt where it does not exist.
std::optional<std::int64_t> DewPointScaled(double temperature, double humidity) {
  auto dewPoint = DewPoint(temperature, humidity);
  if (!dewPoint) return std::nullopt;
  return std::llround(*dewPoint * static_cast<double>(Power10(kComputedDecimals)));
}

double MeanOf(const Cell& cell, std::size_t quantity) {
  return static_cast<double>(cell.*kCellMembers[quantity].sum) / static_cast<double>(cell.count) / kMicrosPerUnit;
}

// --- Parts of the answers. ---

// Readings or buckets as columns: "time" (unix seconds of each row or bucket start), "count", for
// each quantity {"min", "mean", "max"}, and the dew point of each row's means.
void WriteSeries(JsonWriter& json, const RangeResult& result) {
  json.Key("kind").String(result.raw ? "raw" : "buckets").Key("bucketSeconds").Integer(result.bucketSeconds);
  json.Key("time").BeginArray();
  for (const Cell& cell : result.rows) json.Integer(cell.start);
  json.EndArray().Key("count").BeginArray();
  for (const Cell& cell : result.rows) json.Integer(cell.count);
  json.EndArray();
  for (std::size_t q = 0; q < kQuantities.size(); ++q) {
    const CellMembers& members = kCellMembers[q];
    json.Key(kQuantities[q].name).BeginObject().Key("min").BeginArray();
    for (const Cell& cell : result.rows) json.Decimal(cell.*members.min, kStoredDecimals);
    json.EndArray().Key("mean").BeginArray();
    for (const Cell& cell : result.rows) json.Decimal(MeanScaled(cell.*members.sum, cell.count), kComputedDecimals);
    json.EndArray().Key("max").BeginArray();
    for (const Cell& cell : result.rows) json.Decimal(cell.*members.max, kStoredDecimals);
    json.EndArray().EndObject();
  }
  json.Key("dewPoint").BeginArray();
  for (const Cell& cell : result.rows) {
    json.Optional(DewPointScaled(MeanOf(cell, kTemperature), MeanOf(cell, kHumidity)), kComputedDecimals);
  }
  json.EndArray();
}

// A station as the lists give it: "id", "name", "key" unless `add` made it, "count", "first" and
// "last" (ISO times or null), and "latest" (null, or its time, values, dew point and age).
void WriteStationFields(JsonWriter& json, const StationInfo& station, std::int64_t now) {
  json.Key("id").String(station.publicId).Key("name").String(station.name);
  if (!station.madeByAdd) json.Key("key").String(station.key);
  json.Key("count").Integer(station.count);
  json.Key("first");
  station.first ? json.String(FormatIsoUtc(*station.first)) : json.Null();
  json.Key("last");
  station.latest ? json.String(FormatIsoUtc(station.latest->time)) : json.Null();
  json.Key("latest");
  if (!station.latest) {
    json.Null();
    return;
  }
  const Measurement& value = station.latest->value;
  json.BeginObject().Key("time").String(FormatIsoUtc(station.latest->time));
  for (const QuantityInfo& quantity : kQuantities) {
    json.Key(quantity.name).Decimal(value.*quantity.member, kStoredDecimals);
  }
  json.Key("dewPoint")
      .Optional(DewPointScaled(MicrosToDouble(value.temperatureMicros), MicrosToDouble(value.humidityMicros)),
                kComputedDecimals);
  json.Key("ageSeconds").Integer(now - station.latest->time).EndObject();
}

// The station and the range of a readings query, or the answer that refuses it.
struct RangeRequest {
  StationInfo station;
  std::int64_t from = 0, to = 0;
  bool empty = false;  // a station without readings and no range given
};

std::variant<RangeRequest, HttpAnswer> ReadRangeRequest(std::string_view query, Store& store) {
  bool repeated = false;
  auto id = FindQueryParameter(query, "station", &repeated);
  if (!id || repeated) return JsonError(Answer::kBadParameter, "give one station=ID");
  // The answer does not repeat what was asked: it may be a report path.
  auto station = FindReadableStation(store, *id);
  if (!station) return JsonError(Answer::kNotFound, "no station has that id");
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
  // With hands nothing back, so the lambda leaves its result here. It runs before With returns,
  // which keeps the captured references valid.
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

// --- The routes. ---

HttpAnswer Stations(DataContext& context) {
  std::int64_t now = context.now();
  JsonWriter json;
  json.BeginObject().Key("now").String(FormatIsoUtc(now)).Key("stations").BeginArray();
  context.readers.With([&](Store& store) {
    for (const StationInfo& station : store.ListStations()) {
      json.BeginObject();
      WriteStationFields(json, station, now);
      json.EndObject();
    }
  });
  json.EndArray().EndObject();
  return JsonAnswer(Answer::kServed, json.Take());
}

// Every station as /api/stations gives it, with its last day ("day": from, to and the columns of
// /api/readings in at most kOverviewPoints points): all that the overview draws, in one answer.
HttpAnswer Overview(DataContext& context) {
  std::int64_t now = context.now();
  JsonWriter json;
  json.BeginObject().Key("now").String(FormatIsoUtc(now)).Key("stations").BeginArray();
  context.readers.With([&](Store& store) {
    for (const StationInfo& station : store.ListStations()) {
      json.BeginObject();
      WriteStationFields(json, station, now);
      std::int64_t from = now - kDaySeconds;
      RangeResult day;
      if (station.latest && station.latest->time >= from) {
        day = QueryRange(store, station.id, from, now, kOverviewPoints);
      }
      json.Key("day").BeginObject().Key("from").String(FormatIsoUtc(from)).Key("to").String(FormatIsoUtc(now));
      WriteSeries(json, day);
      json.EndObject().EndObject();
    }
  });
  json.EndArray().EndObject();
  return JsonAnswer(Answer::kServed, json.Take());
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
    JsonWriter json;
    json.BeginObject().Key("station").String(r.station.publicId).Key("from");
    r.empty&& r.from == 0 ? json.Null() : json.String(FormatIsoUtc(r.from));
    json.Key("to");
    r.empty&& r.to == 0 ? json.Null() : json.String(FormatIsoUtc(r.to));
    WriteSeries(json, result);
    json.EndObject();
    return JsonAnswer(Answer::kServed, json.Take());
  });
}

// A station's readings as Dewlark's log lines, read in pages of kCsvPageRows. Each page is a
// read of its own, going on from the last reading sent (keyset pages): a slow client holds no
// reader, so the database's log can be checkpointed while it downloads, at the price of a body that
// is not one snapshot. The range ends at the latest reading when the export began, so readings
// that arrive meanwhile are not in it; a reading imported into the range meanwhile is in it when
// its page is read after the import.
class CsvPieces : public AnswerPieces {
 public:
  CsvPieces(ReaderPool& readers, TimeZone zone, std::int64_t stationId, std::int64_t from, std::int64_t to)
      : readers_(readers), zone_(std::move(zone)), stationId_(stationId), from_(from), to_(to) {}

  std::string Next() override {
    if (done_) return {};
    std::vector<StoredReading> page;
    readers_.With([&](Store& store) { page = store.ReadingsPage(stationId_, from_, to_, last_, kCsvPageRows); });
    if (static_cast<std::int64_t>(page.size()) < kCsvPageRows) done_ = true;
    if (page.empty()) return {};
    last_ = page.back();
    std::string piece;
    piece.reserve(page.size() * kLongestLine);
    for (const StoredReading& row : page) {
      CivilTime local = CivilFromSeconds(row.time + zone_.OffsetAt(row.time));
      piece += FormatLogLine(local, row.value);
    }
    return piece;
  }

 private:
  // A line is at most "2026/12/18 10:00:00,-50.000000,105.000000" and CR LF: 43 bytes, so that a
  // page is a piece within kAnswerPieceBytes.
  static constexpr std::size_t kLongestLine = 43;
  static constexpr std::int64_t kCsvPageRows = 1024;
  static_assert(kCsvPageRows * kLongestLine <= kAnswerPieceBytes, "a page of lines fits a piece");

  ReaderPool& readers_;
  TimeZone zone_;
  std::int64_t stationId_, from_, to_;
  std::optional<StoredReading> last_;
  bool done_ = false;
};

HttpAnswer ReadingsCsv(std::string_view query, DataContext& context) {
  bool repeated = false;
  auto zoneName = FindQueryParameter(query, "timezone", &repeated);
  if (repeated) return JsonError(Answer::kBadParameter, "timezone is given twice");
  // A folder of the zone database ("Europe"), a file that is not a zone, a name too long for a
  // path: each a refusal with its reason.
  std::variant<TimeZone, std::string> read = ReadZone(zoneName.value_or("UTC"));
  if (auto* problem = std::get_if<std::string>(&read)) {
    return JsonError(Answer::kBadParameter, "timezone: " + *problem + " (an IANA name such as Europe/Berlin)");
  }
  return ServeRange(query, context, [&](Store&, const RangeRequest& r) {
    HttpAnswer answer;
    answer.answer = Answer::kServed;
    answer.contentType = "text/csv; charset=us-ascii";
    answer.headers.emplace_back("Content-Disposition", "attachment; filename=\"readings.csv\"");
    if (r.empty) return answer;
    answer.pieces =
        std::make_shared<CsvPieces>(context.readers, std::get<TimeZone>(std::move(read)), r.station.id, r.from, r.to);
    return answer;
  });
}

// The most changes /api/alerts gives: the page's history and its charts' bands look no further.
constexpr std::int64_t kAlertEventsLimit = 200;

// The alert rules, of one station with station=ID, with their states ("rules") and their latest
// changes, newest first ("events"). A rule names its station by public id and name only: the key
// is the right to report, and whoever reads the page may not have it.
HttpAnswer Alerts(std::string_view query, DataContext& context) {
  bool repeated = false;
  auto id = FindQueryParameter(query, "station", &repeated);
  if (repeated) return JsonError(Answer::kBadParameter, "give one station=ID");
  std::int64_t now = context.now();
  HttpAnswer answer;
  context.readers.With([&](Store& store) {
    std::optional<std::int64_t> stationId;
    if (id) {
      auto station = FindReadableStation(store, *id);
      if (!station) {
        answer = JsonError(Answer::kNotFound, "no station has that id");
        return;
      }
      stationId = station->id;
    }
    std::vector<StoredAlertRule> rules = store.AlertRules();
    std::erase_if(rules, [&](const StoredAlertRule& r) { return stationId && r.stationId != *stationId; });
    JsonWriter json;
    json.BeginObject().Key("now").String(FormatIsoUtc(now)).Key("rules").BeginArray();
    for (const StoredAlertRule& r : rules) {
      bool silence = r.rule.kind == AlertKind::kSilence;
      json.BeginObject().Key("id").Integer(r.id).Key("station").String(r.stationPublicId);
      json.Key("stationName").String(r.stationName).Key("name").String(r.rule.name);
      json.Key("description").String(DescribeRule(r.rule)).Key("kind").String(KindName(r.rule.kind));
      json.Key("quantity");
      silence ? json.Null() : json.String(QuantityName(r.rule.quantity));
      json.Key("state").String(StatusName(r.state.status)).Key("since");
      r.state.since == 0 ? json.Null() : json.String(FormatIsoUtc(r.state.since));
      json.Key("value");
      if (silence || r.state.status == AlertStatus::kOk) {
        json.Null();
      } else {
        json.Decimal(r.state.valueMicros, kStoredDecimals);
      }
      json.EndObject();
    }
    json.EndArray().Key("events").BeginArray();
    for (const StoredAlertEvent& e : store.RecentAlertEvents(stationId, kAlertEventsLimit)) {
      auto rule = std::find_if(rules.begin(), rules.end(), [&](const StoredAlertRule& r) { return r.id == e.ruleId; });
      if (rule == rules.end()) continue;
      json.BeginObject().Key("rule").Integer(e.ruleId).Key("station").String(rule->stationPublicId);
      json.Key("name").String(rule->rule.name);
      json.Key("kind").String(e.event.kind == AlertEvent::Kind::kFiring ? "firing" : "resolved");
      json.Key("time").String(FormatIsoUtc(e.event.time)).Key("since").String(FormatIsoUtc(e.event.since));
      json.Key("value").Optional(e.event.valueMicros, kStoredDecimals).EndObject();
    }
    json.EndArray().EndObject();
    answer = JsonAnswer(Answer::kServed, json.Take());
  });
  return answer;
}

// Why a reading could not be stored now, or nullopt: the writer's last write failed (until one
// succeeds again), or the database cannot take a write.
std::optional<std::string> WriteProblem(DataContext& context, Store& store) {
  std::optional<std::string> problem = context.ingest.WriteProblem();
  return problem ? problem : store.Problem();
}

HttpAnswer Metrics(DataContext& context) {
  MetricsSnapshot snapshot;
  try {
    context.readers.With([&](Store& store) {
      snapshot.databaseWritable = !WriteProblem(context, store);
      for (const StationInfo& s : store.ListStations()) {
        if (!s.latest) continue;
        const Measurement& value = s.latest->value;
        snapshot.stations.push_back(
            StationGauges{s.publicId, s.name, value.temperatureMicros, value.humidityMicros, s.latest->time});
      }
      for (const StoredAlertRule& r : store.AlertRules()) {
        snapshot.alerts.push_back(
            {r.stationPublicId, r.stationName, r.rule.name, r.id, r.state.status == AlertStatus::kFiring});
      }
      AlertCounters alerts = store.AlertCounts();
      snapshot.notificationsSent = alerts.sent, snapshot.notificationAttemptsFailed = alerts.failed;
      snapshot.notificationsDropped = alerts.dropped, snapshot.notificationsQueued = alerts.queued;
    });
  } catch (const StoreError&) {
    // A database that cannot even be read: the scrape still says so, with the counters.
    snapshot.databaseWritable = false;
    snapshot.stations.clear();
  }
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

// "ok" while a reading can be stored; else 503 with the reason.
HttpAnswer Health(DataContext& context) {
  std::optional<std::string> problem;
  context.readers.With([&](Store& store) { problem = WriteProblem(context, store); });
  if (problem) return TextAnswer(Answer::kUnavailable, *problem + "\n");
  return TextAnswer(Answer::kServed, "ok\n");
}

}  // namespace

HttpAnswer ServeData(std::string_view target, DataContext& context) {
  std::size_t question = target.find('?');
  std::string_view path = target.substr(0, question);
  std::string_view query = question == std::string_view::npos ? std::string_view() : target.substr(question + 1);
  try {
    if (path == "/api/stations") return Stations(context);
    if (path == "/api/overview") return Overview(context);
    if (path == "/api/readings") return Readings(query, context);
    if (path == "/api/alerts") return Alerts(query, context);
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
