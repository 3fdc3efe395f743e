// The station's formats and decisions, by table: what a target means, the numbers, the log line,
// times and zones, bucket planning, the dew point, the metrics text.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <random>

#include "core/buckets.h"
#include "core/civil_time.h"
#include "core/decimal.h"
#include "core/dew_point.h"
#include "core/log_line.h"
#include "core/metrics_text.h"
#include "core/report_request.h"
#include "core/station_key.h"
#include "core/time_zone.h"

namespace station {
namespace {

struct TargetCase {
  const char* target;
  const char* key;  // nullptr: no report
  std::int64_t temperature, humidity;
};

TEST(ReadReport, ReadsEveryFormAReportArrivesIn) {
  const TargetCase cases[] = {
      {"/cgi-bin/store.cgi?temp=23.500000&humid=41.250000", "/cgi-bin/store.cgi", 23500000, 41250000},
      {"/?temp=-3.750000&humid=88.000000", "/", -3750000, 88000000},
      {"/store.cgi?id=3?temp=-3.750000&humid=88.000000", "/store.cgi?id=3", -3750000, 88000000},
      {"/a?b=1?c=2?temp=1&humid=2", "/a?b=1?c=2", 1000000, 2000000},
      {"/my%20path?temp=0.000000&humid=0.000000", "/my path", 0, 0},
      {"/%93%FA?temp=1&humid=2", "/%93%FA", 1000000, 2000000},           // Shift-JIS bytes: not UTF-8, kept encoded
      {"/%E6%97%A5?temp=1&humid=2", "/\xE6\x97\xA5", 1000000, 2000000},  // UTF-8 decoded
      {"/50%?temp=1&humid=2", "/50%25", 1000000, 2000000},               // a lone "%" stands for itself
      {"/50%25?temp=1&humid=2", "/50%25", 1000000, 2000000},
      {"/a%0Ab?temp=1&humid=2", "/a%0Ab", 1000000, 2000000},  // control characters stay encoded
      {"/x?humid=2&temp=1", "/x", 1000000, 2000000},          // either order
      {"/x?temp=+1.5&humid=.5", "/x", 1500000, 500000},
      {"/x?temp=24&humid=5.", "/x", 24000000, 5000000},
      {"/x?temp=1.0000005&humid=1.0000004", "/x", 1000001, 1000000},  // rounded to millionths
      {"/x?temp=-1.0000005&humid=2", "/x", -1000001, 2000000},
      {"/x?temp=150.000000&humid=105", "/x", 150000000, 105000000},  // both ends included
      {"/x?temp=-50&humid=-5", "/x", -50000000, -5000000},
      {"/x?temp=1&&humid=2&", "/x", 1000000, 2000000},
      {"/x?temp=%31&humid=2", "/x", 1000000, 2000000},
      {"/x", nullptr, 0, 0},
      {"/x?", nullptr, 0, 0},
      {"/api/readings?station=%2Fx&from=2026-01-01T00:00:00Z", nullptr, 0, 0},
      {"/x?temp=1&humid=2?page=3", nullptr, 0, 0},  // the values must be in the last query
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    ReportReading reading = ReadReport(c.target);
    if (!c.key) {
      EXPECT_TRUE(std::holds_alternative<NotAReport>(reading));
      continue;
    }
    const Report* report = std::get_if<Report>(&reading);
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->key, c.key);
    EXPECT_EQ(report->temperatureMicros, c.temperature);
    EXPECT_EQ(report->humidityMicros, c.humidity);
  }
}

TEST(ReadReport, RefusesWhatNoMeterSends) {
  const std::pair<const char*, ReportRefusal> cases[] = {
      {"/x?temp=1", ReportRefusal::kMissingValue},
      {"/x?humid=1", ReportRefusal::kMissingValue},
      {"/x?temp=&humid=1", ReportRefusal::kNotANumber},
      {"/x?temp&humid=1", ReportRefusal::kNotANumber},
      {"/x?temp=1&temp=2&humid=1", ReportRefusal::kRepeatedValue},
      {"/x?temp=1&humid=1&humid=1", ReportRefusal::kRepeatedValue},
      {"/x?temp=abc&humid=1", ReportRefusal::kNotANumber},
      {"/x?temp=nan&humid=1", ReportRefusal::kNotANumber},
      {"/x?temp=inf&humid=1", ReportRefusal::kNotANumber},
      {"/x?temp=-inf&humid=1", ReportRefusal::kNotANumber},
      {"/x?temp=1e1&humid=1", ReportRefusal::kNotANumber},
      {"/x?temp=0x10&humid=1", ReportRefusal::kNotANumber},
      {"/x?temp=1,5&humid=1", ReportRefusal::kNotANumber},
      {"/x?temp=%201&humid=1", ReportRefusal::kNotANumber},
      {"/x?temp=.&humid=1", ReportRefusal::kNotANumber},
      {"/x?temp=--1&humid=1", ReportRefusal::kNotANumber},
      {"/x?temp=150.000001&humid=1", ReportRefusal::kOutOfRange},
      {"/x?temp=-50.0000006&humid=1", ReportRefusal::kOutOfRange},
      {"/x?temp=1&humid=105.000001", ReportRefusal::kOutOfRange},
      {"/x?temp=1&humid=-5.000001", ReportRefusal::kOutOfRange},
      {"/x?temp=100000000000000000000000000000000000000&humid=1", ReportRefusal::kOutOfRange},
      {"/x?temp=1&humid=2&id=3", ReportRefusal::kUnexpectedParameter},
      {"x?temp=1&humid=2", ReportRefusal::kBadTarget},
      {"*?temp=1&humid=2", ReportRefusal::kBadTarget},
      {"?temp=1&humid=2", ReportRefusal::kBadTarget},
  };
  for (const auto& [target, refusal] : cases) {
    SCOPED_TRACE(target);
    ReportReading reading = ReadReport(target);
    const ReportRefusal* got = std::get_if<ReportRefusal>(&reading);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(ReportRefusalName(*got), ReportRefusalName(refusal));
  }
}

TEST(StationKey, KeysAreCanonicalAndRoundTrip) {
  EXPECT_TRUE(IsStationKey("/r/3q9X"));
  EXPECT_TRUE(IsStationKey("/store.cgi?id=3"));
  EXPECT_TRUE(IsStationKey("/50%25"));
  EXPECT_FALSE(IsStationKey("/50%"));        // not as the station makes keys
  EXPECT_FALSE(IsStationKey("/my%20path"));  // the key holds the blank itself
  EXPECT_FALSE(IsStationKey("r/x"));
  EXPECT_FALSE(IsStationKey(""));
  // Decoding a key gives back the bytes the path stood for.
  EXPECT_EQ(PercentDecode(StationKeyFromPath("/%93%FA%25")), "/\x93\xFA%");
}

TEST(QueryParameters, DecodeLikeBrowsersEncode) {
  bool repeated = false;
  EXPECT_EQ(FindQueryParameter("station=%2Fmy%20path&x=1", "station", &repeated), "/my path");
  EXPECT_EQ(FindQueryParameter("station=%2Fmy+path", "station", &repeated), "/my path");
  EXPECT_EQ(FindQueryParameter("station=%2Fa%2B", "station", &repeated), "/a+");
  EXPECT_FALSE(repeated);
  EXPECT_EQ(FindQueryParameter("x=1", "station", &repeated), std::nullopt);
  FindQueryParameter("a=1&a=2", "a", &repeated);
  EXPECT_TRUE(repeated);
}

TEST(Decimal, FormatsAsDewlarkWrites) {
  EXPECT_EQ(FormatMicros(-3750000), "-3.750000");
  EXPECT_EQ(FormatMicros(0), "0.000000");
  EXPECT_EQ(FormatMicros(-1), "-0.000001");
  EXPECT_EQ(FormatMicros(150000000), "150.000000");
  // Every value Dewlark can send reads back as the same text.
  std::mt19937 random(7);
  std::uniform_int_distribution<std::int64_t> any(-50000000, 150000000);
  for (int i = 0; i < 1000; ++i) {
    std::int64_t micros = any(random);
    DecimalValue back = ParseDecimal(FormatMicros(micros));
    ASSERT_EQ(back.status, DecimalStatus::kOk);
    ASSERT_EQ(back.micros, micros);
  }
}

TEST(LogLine, ReadsDewlarkLinesAndNamesWhatIsWrong) {
  auto good = ParseLogLine("2024/07/05 14:03:00,24.500000,51.250000\r");
  ASSERT_TRUE(std::holds_alternative<LogReading>(good));
  const LogReading& r = std::get<LogReading>(good);
  EXPECT_EQ(FormatLogLine(r.localTime, r.temperatureMicros, r.humidityMicros),
            "2024/07/05 14:03:00,24.500000,51.250000\r\n");
  EXPECT_TRUE(std::holds_alternative<LogReading>(ParseLogLine("2024/02/29 23:59:59,-3.5,0")));
  const char* bad[] = {
      "",
      "\r",
      "2024/07/05 14:03:00",
      "2024/07/05 14:03:00,24.5",
      "2024/07/05 14:03:00,24.5,51.25,1",
      "2024/07/05 14:03:00,,51.25",
      "2024/07/05 14:03:00,nan,51.25",
      "2024/07/05 14:03:00,24.5,1e2",
      "2024/07/05 14:03:00,200,51.25",
      "2024/07/05 14:03:00,24.5,-6",
      "2023/02/29 14:03:00,24.5,51.25",
      "2024/13/05 14:03:00,24.5,51.25",
      "2024/07/05 24:00:00,24.5,51.25",
      "2024-07-05 14:03:00,24.5,51.25",
      "2024/07/05 14:03:00 ,24.5,51.25",
      "2024/07/05 14:02:00,24.5000002024/07/05 14:03:00,24.500000,51.250000",
      "24/7/5 14:03:00,24.5,51.25",
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    auto parsed = ParseLogLine(line);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_FALSE(std::get<std::string>(parsed).empty());
  }
}

TEST(CivilTime, RoundTripsAndReadsIsoTimes) {
  for (std::int64_t t : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{951782400}, std::int64_t{1797618785},
                         std::int64_t{-62135596800}, std::int64_t{253402300799}}) {
    EXPECT_EQ(SecondsFromCivil(CivilFromSeconds(t)), t);
    EXPECT_EQ(ParseIsoTime(FormatIsoUtc(t)), t);
  }
  EXPECT_EQ(FormatIsoUtc(1797618785), "2026-12-18T18:33:05Z");
  const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
      {"2026-12-18T10:00:00Z", 1797588000},
      {"2026-12-18T10:00:00.999Z", 1797588000},  // toISOString()
      {"2026-12-18T11:00:00+01:00", 1797588000},
      {"2026-12-18T05:00:00-0500", 1797588000},
      {"2026-12-18 10:00:00z", 1797588000},
      {"2026-12-18T10:00:00", std::nullopt},  // no zone
      {"2026-12-18", std::nullopt},
      {"2026-02-30T10:00:00Z", std::nullopt},
      {"2026-12-18T10:00:00Zjunk", std::nullopt},
      {"2026-12-18T10:00:00.Z", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(ParseIsoTime(text), expected);
  }
}

TimeZone SystemZone(const std::string& name) {
  std::ifstream file("/usr/share/zoneinfo/" + name, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto zone = TimeZone::FromTzif(bytes);
  if (!zone) ADD_FAILURE() << "cannot read zone " << name;
  return zone.value_or(TimeZone());
}

TEST(TimeZone, FindsOneTwoOrNoInstantsForALocalTime) {
  TimeZone berlin = SystemZone("Europe/Berlin");
  auto local = [](int y, int mo, int d, int h, int mi) { return SecondsFromCivil(CivilTime{y, mo, d, h, mi, 0}); };
  // Winter: UTC+1; summer: UTC+2.
  EXPECT_EQ(berlin.InstantsOf(local(2024, 1, 15, 12, 0)), std::vector<std::int64_t>{local(2024, 1, 15, 11, 0)});
  EXPECT_EQ(berlin.InstantsOf(local(2024, 7, 5, 14, 3)), std::vector<std::int64_t>{local(2024, 7, 5, 12, 3)});
  // 2024-10-27 02:30 happened twice: at 00:30 and at 01:30 UTC, the earlier first.
  EXPECT_EQ(berlin.InstantsOf(local(2024, 10, 27, 2, 30)),
            (std::vector<std::int64_t>{local(2024, 10, 27, 0, 30), local(2024, 10, 27, 1, 30)}));
  // 2024-03-31 02:30 never happened.
  EXPECT_TRUE(berlin.InstantsOf(local(2024, 3, 31, 2, 30)).empty());
  EXPECT_EQ(berlin.OffsetAt(local(2024, 7, 5, 12, 0)), 7200);
  EXPECT_EQ(TimeZone().InstantsOf(1234), std::vector<std::int64_t>{1234});
  EXPECT_FALSE(TimeZone::FromTzif("TZif2 not really"));
  EXPECT_FALSE(TimeZone::FromTzif(""));
}

TEST(TimeZone, NamesCannotLeaveTheZoneFolder) {
  EXPECT_TRUE(IsZoneName("Europe/Berlin"));
  EXPECT_TRUE(IsZoneName("America/Argentina/Buenos_Aires"));
  EXPECT_TRUE(IsZoneName("Etc/GMT+5"));
  for (const char* bad : {"", "../etc/passwd", "Europe/../../etc/passwd", "/etc/passwd", "Europe//Berlin",
                          "Europe/Berlin/", ".hidden", "a b", "-x"}) {
    EXPECT_FALSE(IsZoneName(bad)) << bad;
  }
}

TEST(Buckets, PlansAtMostTheAskedNumberAndAlignsToSummaries) {
  std::mt19937_64 random(11);
  std::uniform_int_distribution<std::int64_t> start(1500000000, 1800000000);
  std::uniform_int_distribution<std::int64_t> span(0, 3 * 365 * 86400);
  std::uniform_int_distribution<int> points(1, 10000);
  for (int i = 0; i < 5000; ++i) {
    std::int64_t from = start(random), to = from + span(random);
    int n = points(random);
    BucketPlan plan = PlanBuckets(from, to, n);
    ASSERT_GT(plan.width, 0);
    ASSERT_LE(BucketsTouched(from, to, plan.width), n) << from << " " << to << " " << n;
    if (plan.granule) {
      ASSERT_EQ(plan.width % plan.granule, 0);
      // Not much wider than needed: one granule less would not do, unless it is the first.
      if (plan.width > plan.granule) {
        std::int64_t narrower = plan.width - plan.granule;
        EXPECT_TRUE(narrower * n < to - from + 1 || BucketsTouched(from, to, narrower) > n);
      }
    } else {
      EXPECT_EQ(600 % plan.width, 0);
    }
  }
  // A year of minutes in 1,000 buckets reads hourly summaries.
  BucketPlan year = PlanBuckets(1767225600, 1767225600 + 365 * 86400 - 60, 1000);
  EXPECT_EQ(year.granule, 3600);
  EXPECT_EQ(year.width, 32400);
}

TEST(Buckets, AccumulatesCellsIntoAlignedBuckets) {
  BucketAccumulator a(600);
  a.Add(RawCell(-1, 10, 20));  // before 1970: the bucket starts at -600
  a.Add(RawCell(0, 30, 40));
  a.Add(RawCell(599, 50, 10));
  a.Add(Cell{1200, 3, -5, 7, 3, 1, 2, 4});
  ASSERT_EQ(a.buckets().size(), 3u);
  EXPECT_EQ(a.buckets()[0].start, -600);
  const Cell& b = a.buckets()[1];
  EXPECT_EQ(b.start, 0);
  EXPECT_EQ(b.count, 2);
  EXPECT_EQ(b.temperatureMin, 30);
  EXPECT_EQ(b.temperatureMax, 50);
  EXPECT_EQ(b.temperatureSum, 80);
  EXPECT_EQ(b.humidityMin, 10);
  EXPECT_EQ(b.humidityMax, 40);
  EXPECT_EQ(a.buckets()[2].count, 3);
  RangeSplit split = SplitRange(601, 3599, 600);
  EXPECT_EQ(split.innerStart, 1200);
  EXPECT_EQ(split.innerEnd, 3600);  // 3599 is the last second of the cell [3000, 3600)
}

TEST(DewPoint, MagnusOverWater) {
  const struct {
    double t, rh, dew;
  } cases[] = {{20, 100, 20}, {23.5, 41.25, 9.57}, {-3.75, 88, -5.45}, {30, 50, 18.44}, {0, 50, -9.20}};
  for (const auto& c : cases) {
    auto dew = DewPoint(c.t, c.rh);
    ASSERT_TRUE(dew);
    EXPECT_NEAR(*dew, c.dew, 0.006) << c.t << " " << c.rh;
  }
  EXPECT_FALSE(DewPoint(20, 0));
  EXPECT_FALSE(DewPoint(20, -3));
}

TEST(Metrics, EscapesLabelsAndSumsTheHistogram) {
  MetricsSnapshot s;
  s.stations.push_back(StationGauges{"0a1b2c3d4e", "/a\"b\\c\nd", 23500000, 41250000, 1797618785});
  s.answers.push_back(AnswerCount{200, "stored", 5});
  s.commits = 3;
  s.commitSeconds.upperBounds = {0.001, 0.01};
  s.commitSeconds.counts = {1, 2, 4};
  s.commitSeconds.sum = 2.5;
  std::string text = RenderMetrics(s);
  EXPECT_NE(
      text.find("dewlark_station_temperature_celsius{station=\"0a1b2c3d4e\",name=\"/a\\\"b\\\\c\\nd\"} 23.500000\n"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("dewlark_station_answers_total{code=\"200\",reason=\"stored\"} 5\n"), std::string::npos);
  EXPECT_NE(text.find("_bucket{le=\"0.01\"} 3\n"), std::string::npos);
  EXPECT_NE(text.find("_bucket{le=\"+Inf\"} 7\n"), std::string::npos);
  EXPECT_NE(text.find("dewlark_station_commit_duration_seconds_count 7\n"), std::string::npos);
  EXPECT_NE(text.find("dewlark_station_dew_point_celsius{"), std::string::npos);
  s.stations[0].humidityMicros = 0;  // no dew point at 0 %
  EXPECT_EQ(RenderMetrics(s).find("dewlark_station_dew_point_celsius{"), std::string::npos);
}

}  // namespace
}  // namespace station
