// The station's formats and decisions, by table: what a target means, the numbers, the log line,
// times and zones (read from the system's zone folder), bucket planning, the dew point, the
// metrics text.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <limits>
#include <mutex>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "core/buckets.h"
#include "core/civil_time.h"
#include "core/command_line.h"
#include "core/decimal.h"
#include "core/dew_point.h"
#include "core/log_line.h"
#include "core/metrics_text.h"
#include "core/report_request.h"
#include "core/station_key.h"
#include "core/time_zone.h"
#include "core/windows_zones.h"
#include "system/paths.h"
#include "system/zone_files.h"

namespace station {
namespace {

// The expected values are in millionths, so 23.5 is written 23500000.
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
      {"/x?temp=24&humid=05.5", "/x", 24000000, 5500000},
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
    EXPECT_EQ(report->value, (Measurement{c.temperature, c.humidity}));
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
      {"/x?temp=1000000000000000000000000000000000000000&humid=1", ReportRefusal::kOutOfRange},   // 40 digits
      {"/x?temp=10000000000000000000000000000000000000000&humid=1", ReportRefusal::kNotANumber},  // 41
      {"/x?temp=+1&humid=1", ReportRefusal::kNotANumber},  // no "%lf" writes these three
      {"/x?temp=.5&humid=1", ReportRefusal::kNotANumber},
      {"/x?temp=5.&humid=1", ReportRefusal::kNotANumber},
      {"/x?temp=-.5&humid=1", ReportRefusal::kNotANumber},
      {"/x?temp=-&humid=1", ReportRefusal::kNotANumber},
      {"/x?temp=1.2.3&humid=1", ReportRefusal::kNotANumber},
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
  // Escapes in either case are one station: the key is the decoded path, re-escaped in capitals.
  const std::pair<const char*, const char*> sameStation[] = {
      {"/a%2fb%c3%a9", "/a%2Fb%C3%A9"},
      {"/a%2fb%c3%a9", "/a/b\xC3\xA9"},
      {"/%93%fa", "/%93%FA"},
      {"/50%25", "/50%"},
  };
  for (const auto& [one, other] : sameStation) {
    SCOPED_TRACE(one);
    EXPECT_EQ(StationKeyFromPath(one), StationKeyFromPath(other));
    auto first = ReadReport(std::string(one) + "?temp=1&humid=2");
    auto second = ReadReport(std::string(other) + "?temp=1&humid=2");
    ASSERT_TRUE(std::holds_alternative<Report>(first) && std::holds_alternative<Report>(second));
    EXPECT_EQ(std::get<Report>(first).key, std::get<Report>(second).key);
  }
  EXPECT_EQ(StationKeyFromPath("/a%2fb%c3%a9"), "/a/b\xC3\xA9");
  EXPECT_EQ(StationKeyFromPath("/%93%fa"), "/%93%FA");
  EXPECT_NE(StationKeyFromPath("/a%2fb"), StationKeyFromPath("/a%2eb"));
  // Decoding a key gives back the bytes the path stood for.
  EXPECT_EQ(PercentDecode(StationKeyFromPath("/%93%FA%25")), "/\x93\xFA%");
}

TEST(QueryParameters, DecodeLikeBrowsersEncode) {
  bool repeated = false;
  // Both %20 and "+" stand for a blank, so a real plus sign has to arrive as %2B, as in the third
  // lookup.
  EXPECT_EQ(FindQueryParameter("station=%2Fmy%20path&x=1", "station", &repeated), "/my path");
  EXPECT_EQ(FindQueryParameter("station=%2Fmy+path", "station", &repeated), "/my path");
  EXPECT_EQ(FindQueryParameter("station=%2Fa%2B", "station", &repeated), "/a+");
  EXPECT_FALSE(repeated);
  EXPECT_EQ(FindQueryParameter("x=1", "station", &repeated), std::nullopt);
  // The returned value is ignored: the test fixes that a repeat is flagged, not which of the two
  // values is given.
  FindQueryParameter("a=1&a=2", "a", &repeated);
  EXPECT_TRUE(repeated);
}

TEST(Decimal, ReadsDewlarksFormWithinItsLength) {
  const std::string fortyCharacters = "1." + std::string(38, '0');
  const struct {
    std::string text;
    DecimalStatus status;
    std::int64_t micros;
  } cases[] = {
      {"24.500000", DecimalStatus::kOk, 24500000},
      {"-3.750000", DecimalStatus::kOk, -3750000},
      {"24", DecimalStatus::kOk, 24000000},
      {"-0", DecimalStatus::kOk, 0},
      {"007.25", DecimalStatus::kOk, 7250000},
      {"0.0000005", DecimalStatus::kOk, 1},  // half away from zero
      {"-0.0000005", DecimalStatus::kOk, -1},
      {"0.00000049999", DecimalStatus::kOk, 0},
      {"999999999.999999", DecimalStatus::kOk, 999999999999999},
      {"0000000000000000000000000000000000000001", DecimalStatus::kOk, 1000000},  // 40 characters
      {fortyCharacters, DecimalStatus::kOk, 1000000},
      {fortyCharacters + "0", DecimalStatus::kNotANumber, 0},  // 41
      {"-" + fortyCharacters, DecimalStatus::kNotANumber, 0},
      {"1000000000", DecimalStatus::kTooLarge, 0},
      {"-1000000000.5", DecimalStatus::kTooLarge, 0},
      {"+1", DecimalStatus::kNotANumber, 0},
      {".5", DecimalStatus::kNotANumber, 0},
      {"5.", DecimalStatus::kNotANumber, 0},
      {"", DecimalStatus::kNotANumber, 0},
      {"-", DecimalStatus::kNotANumber, 0},
      {"1 ", DecimalStatus::kNotANumber, 0},
      {"1e3", DecimalStatus::kNotANumber, 0},
      {"--1", DecimalStatus::kNotANumber, 0},
      {"1.-5", DecimalStatus::kNotANumber, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    DecimalValue value = ParseDecimal(c.text);
    EXPECT_EQ(static_cast<int>(value.status), static_cast<int>(c.status));
    if (c.status == DecimalStatus::kOk) {
      EXPECT_EQ(value.micros, c.micros);
    }
  }
}

TEST(Decimal, FormatsAsDewlarkWrites) {
  EXPECT_EQ(FormatMicros(-3750000), "-3.750000");
  EXPECT_EQ(FormatMicros(0), "0.000000");
  // The whole part is zero here, so a sign taken from the whole part alone would be lost and the
  // text would read "0.000001".
  EXPECT_EQ(FormatMicros(-1), "-0.000001");
  EXPECT_EQ(FormatMicros(150000000), "150.000000");
  // Every value Dewlark can send reads back as the same text.
  std::mt19937 random(7);
  // These are the ends of the accepted temperature range, -50 to 150; humidity's range, -5 to 105,
  // lies inside it. The fixed seed repeats the same values from run to run.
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
  EXPECT_EQ(r.value, (Measurement{24500000, 51250000}));
  EXPECT_EQ(FormatLogLine(r.localTime, r.value), "2024/07/05 14:03:00,24.500000,51.250000\r\n");
  EXPECT_TRUE(std::holds_alternative<LogReading>(ParseLogLine("2024/02/29 23:59:59,-3.5,0")));
  const std::pair<const char*, const char*> bad[] = {
      {"", "empty"},
      {"\r", "empty"},
      {"2024/07/05 14:03:00", "time stamp"},
      {"2024/07/05 14:03:00,24.5", "fewer fields than the time and temperature, humidity"},
      {"2024/07/05 14:03:00,24.5,51.25,1", "more fields"},
      {"2024/07/05 14:03:00,,51.25", "plain decimal"},
      {"2024/07/05 14:03:00,nan,51.25", "plain decimal"},
      {"2024/07/05 14:03:00,24.5,1e2", "plain decimal"},
      {"2024/07/05 14:03:00,+24.5,51.25", "plain decimal"},
      {"2024/07/05 14:03:00,200,51.25", "temperature outside -50..150"},
      {"2024/07/05 14:03:00,-50.000001,51.25", "temperature outside -50..150"},
      {"2024/07/05 14:03:00,24.5,-6", "humidity outside -5..105"},
      {"2024/07/05 14:03:00,24.5,105.000001", "humidity outside -5..105"},
      {"2024/07/05 14:03:00,24.5,1000000000", "humidity outside"},
      {"2023/02/29 14:03:00,24.5,51.25", "no such date"},
      {"2024/13/05 14:03:00,24.5,51.25", "no such date"},
      {"2024/07/05 24:00:00,24.5,51.25", "no such date"},
      {"2024-07-05 14:03:00,24.5,51.25", "time stamp"},
      {"2024/+7/05 14:03:00,24.5,51.25", "time stamp"},
      {"2024/07/05 14:03:00 ,24.5,51.25", "time stamp"},
      {"2024/07/05 14:02:00,24.5000002024/07/05 14:03:00,24.500000,51.250000", "more fields"},  // run-on
      {"24/7/5 14:03:00,24.5,51.25", "time stamp"},
  };
  for (const auto& [line, reason] : bad) {
    SCOPED_TRACE(line);
    auto parsed = ParseLogLine(line);
    ASSERT_TRUE(std::holds_alternative<std::string>(parsed));
    EXPECT_NE(std::get<std::string>(parsed).find(reason), std::string::npos) << std::get<std::string>(parsed);
  }
  // Both ends of each range are readings.
  EXPECT_TRUE(std::holds_alternative<LogReading>(ParseLogLine("2024/07/05 14:03:00,-50,105")));
  EXPECT_TRUE(std::holds_alternative<LogReading>(ParseLogLine("2024/07/05 14:03:00,150.000000,-5.000000")));
}

TEST(CivilTime, RoundTripsAndReadsIsoTimes) {
  for (std::int64_t t : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{951782400}, std::int64_t{1797618785},
                         std::int64_t{-62135596800}, std::int64_t{253402300799}}) {
    EXPECT_EQ(SecondsFromCivil(CivilFromSeconds(t)), t);
    EXPECT_EQ(ParseIsoTime(FormatIsoUtc(t)), t);
  }
  EXPECT_EQ(FormatIsoUtc(1797618785), "2026-12-18T18:33:05Z");
  EXPECT_EQ(FormatIsoUtc(kEarliestSecond), "0001-01-01T00:00:00Z");
  EXPECT_EQ(FormatIsoUtc(kLatestSecond), "9999-12-31T23:59:59Z");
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
  auto zone = ReadZone(name);
  if (auto* problem = std::get_if<std::string>(&zone)) ADD_FAILURE() << "cannot read zone " << name << ": " << *problem;
  return std::get_if<TimeZone>(&zone) ? std::get<TimeZone>(zone) : TimeZone();
}

std::vector<std::int64_t> Instants(const LocalInstants& instants) {
  return std::vector<std::int64_t>(instants.begin(), instants.end());
}

TEST(TimeZone, FindsOneTwoOrNoInstantsForALocalTime) {
  TimeZone berlin = SystemZone("Europe/Berlin");
  auto local = [](int y, int mo, int d, int h, int mi) { return SecondsFromCivil(CivilTime{y, mo, d, h, mi, 0}); };
  // Winter: UTC+1; summer: UTC+2.
  EXPECT_EQ(Instants(berlin.InstantsOf(local(2024, 1, 15, 12, 0))),
            std::vector<std::int64_t>{local(2024, 1, 15, 11, 0)});
  EXPECT_EQ(Instants(berlin.InstantsOf(local(2024, 7, 5, 14, 3))), std::vector<std::int64_t>{local(2024, 7, 5, 12, 3)});
  // 2024-10-27 02:30 happened twice: at 00:30 and at 01:30 UTC, the earlier first.
  EXPECT_EQ(Instants(berlin.InstantsOf(local(2024, 10, 27, 2, 30))),
            (std::vector<std::int64_t>{local(2024, 10, 27, 0, 30), local(2024, 10, 27, 1, 30)}));
  // 2024-03-31 02:30 never happened.
  EXPECT_TRUE(berlin.InstantsOf(local(2024, 3, 31, 2, 30)).empty());
  EXPECT_EQ(berlin.OffsetAt(local(2024, 7, 5, 12, 0)), 7200);
  // Berlin's local mean time (+0:53:28) before 1893: an offset used once, long ago, still found.
  EXPECT_EQ(Instants(berlin.InstantsOf(local(1880, 1, 1, 12, 0))),
            std::vector<std::int64_t>{local(1880, 1, 1, 11, 6) + 32});
  EXPECT_EQ(Instants(TimeZone().InstantsOf(1234)), std::vector<std::int64_t>{1234});
  // Lord Howe Island moves its clocks by half an hour: its repeated half hour, in its summer.
  TimeZone lordHowe = SystemZone("Australia/Lord_Howe");
  EXPECT_EQ(lordHowe.InstantsOf(local(2024, 4, 7, 1, 45)).size(), 2u);
  EXPECT_FALSE(TimeZone::FromTzif("TZif2 not really"));
  EXPECT_FALSE(TimeZone::FromTzif(""));
}

// LoadZone joins the name to the zone folder's path after this check. Digits, underscores and plus
// signs must pass because real names contain them.
TEST(TimeZone, NamesCannotLeaveTheZoneFolder) {
  EXPECT_TRUE(IsZoneName("Europe/Berlin"));
  EXPECT_TRUE(IsZoneName("America/Argentina/Buenos_Aires"));
  EXPECT_TRUE(IsZoneName("Etc/GMT+5"));
  for (const char* bad : {"", "../etc/passwd", "Europe/../../etc/passwd", "/etc/passwd", "Europe//Berlin",
                          "Europe/Berlin/", ".hidden", "a b", "-x"}) {
    EXPECT_FALSE(IsZoneName(bad)) << bad;
  }
}

TEST(ZoneFiles, ANameThatIsNoZoneGivesItsReason) {
  const struct {
    std::string name;
    const char* reason;  // a part of the reason given
  } cases[] = {
      {"Europe", "folder"},  // a folder of the zone database
      {"America/Argentina", "folder"},
      {"leapseconds", "not a compiled zone"},  // a text file beside the zones
      {"Mars/Olympus", "no such zone"},
      {"Europe/Berlin/Mitte", "no such zone"},  // below a file
      {"", "empty"},
      {std::string(256, 'A'), "255 bytes"},
      {"Europe/" + std::string(300, 'x'), "255 bytes"},
      {"..", "dot"},
      {"../../etc/passwd", "dot"},
      {"Europe/../Europe/Berlin", "dot"},
      {"Europe/./Berlin", "dot"},
      {"/etc/localtime", "empty parts"},
      {"Europe/Berlin\n", "only letters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::variant<TimeZone, std::string> zone;
    ASSERT_NO_THROW(zone = ReadZone(c.name));
    ASSERT_TRUE(std::holds_alternative<std::string>(zone));
    EXPECT_NE(std::get<std::string>(zone).find(c.reason), std::string::npos) << std::get<std::string>(zone);
    EXPECT_FALSE(LoadZone(c.name));
  }
  // A name of exactly 255 bytes is looked up (and is no zone); the zones themselves load.
  EXPECT_EQ(std::get<std::string>(ReadZone(std::string(255, 'A'))), "no such zone");
  for (const char* good : {"UTC", "Europe/Berlin", "Etc/GMT+5", "America/Argentina/Buenos_Aires", "GB"}) {
    EXPECT_TRUE(std::holds_alternative<TimeZone>(ReadZone(good))) << good;
  }
}

// What decides of a zone file on both systems: its kind and size before it is read, its bytes
// after (the Windows build's own half takes the same decisions from its own calls).
TEST(ZoneFiles, AFileIsJudgedByKindSizeAndBytes) {
  const struct {
    ZoneFileKind kind;
    std::uint64_t size;
    std::optional<std::string> problem;
  } cases[] = {
      {ZoneFileKind::kFolder, 0, "a folder of zones, not a zone"},
      {ZoneFileKind::kOther, 100, "not a compiled zone file"},  // a device, a pipe
      {ZoneFileKind::kFile, kMaxZoneFileBytes + 1, "not a compiled zone file"},
      {ZoneFileKind::kFile, kMaxZoneFileBytes, std::nullopt},
      {ZoneFileKind::kFile, 0, std::nullopt},  // read, then refused by its bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    EXPECT_EQ(ZoneFileProblem(c.kind, c.size), c.problem);
  }
  std::ifstream file("/usr/share/zoneinfo/Asia/Tokyo", std::ios::binary);
  std::string tokyo{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  auto zone = ZoneFromBytes(tokyo);
  ASSERT_TRUE(std::holds_alternative<TimeZone>(zone));
  EXPECT_EQ(std::get<TimeZone>(zone).OffsetAt(1719835200), 9 * 3600);
  for (std::string_view bad : {std::string_view(), std::string_view(tokyo).substr(0, 30), std::string_view("TZif2")}) {
    auto refused = ZoneFromBytes(bad);
    ASSERT_TRUE(std::holds_alternative<std::string>(refused)) << bad.size();
    EXPECT_EQ(std::get<std::string>(refused), "not a compiled zone file");
  }
}

// The names Windows opens as devices in any folder, which the Windows build refuses as no zone
// before opening them (opening CON would read the console).
TEST(ZoneFiles, DeviceNamesOfWindowsAreKnownInAnyPart) {
  const struct {
    const char* name;
    bool device;
  } cases[] = {
      {"CON", true},        {"nul", true},
      {"Etc/NUL", true},    {"Com1", true},
      {"LPT9", true},       {"Europe/Aux/x", true},
      {"PRN", true},        {"Europe/Berlin", false},
      {"CONS", false},      {"COM", false},
      {"COM10", false},     {"NULL", false},
      {"Etc/GMT+5", false}, {"America/Cordoba", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NamesWindowsDevice(c.name), c.device) << c.name;
  }
  for (const WindowsZoneName& zone : WindowsZoneNames()) EXPECT_FALSE(NamesWindowsDevice(zone.iana)) << zone.iana;
}

// The file the build makes the table of Windows' zone names from (cmake/windows-zones.cmake).
constexpr const char* kWindowsZonesXml = "/usr/share/unicode/cldr/common/supplemental/windowsZones.xml";

TEST(WindowsZones, MapsWindowsKeysToIanaNames) {
  const struct {
    const char* windows;
    std::optional<std::string_view> iana;
  } cases[] = {
      {"W. Europe Standard Time", "Europe/Berlin"},
      {"Tokyo Standard Time", "Asia/Tokyo"},
      {"Eastern Standard Time", "America/New_York"},
      {"Eastern Standard Time (Mexico)", "America/Cancun"},  // a longer key that begins with another
      {"UTC", "Etc/UTC"},
      {"UTC-11", "Etc/GMT+11"},                           // POSIX's sign: Etc/GMT+11 is eleven hours behind
      {"AUS Central Standard Time", "Australia/Darwin"},  // the table's first and last keys
      {"Yukon Standard Time", "America/Whitehorse"},
      {"India Standard Time", "Asia/Calcutta"},  // CLDR's name, which the zone folder has too
      {"Mars Standard Time", std::nullopt},
      {"", std::nullopt},
      {"w. europe standard time", std::nullopt},  // as Windows spells them, not otherwise
      {"W. Europe Standard Time ", std::nullopt},
      {"Europe/Berlin", std::nullopt},  // an IANA name is no Windows key
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.windows);
    EXPECT_EQ(IanaNameOfWindowsZone(c.windows), c.iana);
  }
}

// The generated table against the XML itself, read here with a parser of its own: every entry
// for the whole world, with the first of its IANA names, none else; sorted for the binary search;
// and each IANA name a zone of the zone folder, which the Windows build ships beside the program.
TEST(WindowsZones, TheTableIsCldrsWholeWorldMap) {
  std::ifstream file(kWindowsZonesXml);
  ASSERT_TRUE(file) << kWindowsZonesXml << " is missing (Debian's unicode-cldr-core)";
  std::stringstream text;
  text << file.rdbuf();
  std::string xml = text.str();
  const std::regex entry(R"re(<mapZone other="([^"]+)" territory="([^"]+)" type="([^" ]+)[^"]*"/>)re");
  std::size_t entries = 0, world = 0;
  for (std::sregex_iterator match(xml.begin(), xml.end(), entry), end; match != end; ++match) {
    ++entries;
    if ((*match)[2] != "001") continue;
    ++world;
    SCOPED_TRACE((*match)[1].str());
    EXPECT_EQ(IanaNameOfWindowsZone((*match)[1].str()), (*match)[3].str());
  }
  // Every entry of the file was read by the pattern, and it holds the world's map.
  std::size_t written = 0;
  for (std::size_t at = xml.find("<mapZone "); at != std::string::npos; at = xml.find("<mapZone ", at + 1)) ++written;
  EXPECT_EQ(entries, written);
  EXPECT_GT(world, 100u);
  std::span<const WindowsZoneName> table = WindowsZoneNames();
  EXPECT_EQ(table.size(), world);
  for (std::size_t i = 1; i < table.size(); ++i) {
    EXPECT_LT(table[i - 1].windows, table[i].windows) << "the table is not in order at " << table[i].windows;
  }
  for (const WindowsZoneName& zone : table) {
    EXPECT_TRUE(LoadZone(std::string(zone.iana))) << zone.windows << " maps to " << zone.iana << ", no zone here";
  }
}

// The PC's zone as the Windows build finds it: TZ, else Windows' own zone (a fixed one when its
// daylight saving time is off), else UTC, and a name that tells which. The zones are the real
// ones of the zone folder, told apart by their offsets in July and in January.
TEST(WindowsZones, ThePcsZoneIsTzElseWindowsElseUtc) {
  constexpr std::int64_t kJuly = 1719835200, kJanuary = 1705320000;  // 2024-07-01, 2024-01-15 12:00 UTC
  using Setting = WindowsZoneSetting;
  const Setting berlin{"W. Europe Standard Time", false, -60}, tokyo{"Tokyo Standard Time", false, -540};
  const Setting newYork{"Eastern Standard Time", false, 300};
  const struct {
    std::optional<std::string_view> tz;
    std::optional<Setting> windows;
    std::string name;
    std::int64_t julyOffset, januaryOffset;
  } cases[] = {
      {std::nullopt, tokyo, "Asia/Tokyo (Windows: Tokyo Standard Time)", 32400, 32400},
      {std::nullopt, berlin, "Europe/Berlin (Windows: W. Europe Standard Time)", 7200, 3600},
      {"Asia/Tokyo", berlin, "Asia/Tokyo", 32400, 32400},
      {":Asia/Tokyo", berlin, "Asia/Tokyo", 32400, 32400},
      {"America/New_York", std::nullopt, "America/New_York", -14400, -18000},
      // What TZ holds that names no zone file gives way to Windows' zone: empty, the C runtime's
      // own form, a name out of the folder.
      {"", newYork, "America/New_York (Windows: Eastern Standard Time)", -14400, -18000},
      {"JST-9", berlin, "Europe/Berlin (Windows: W. Europe Standard Time)", 7200, 3600},
      {"../../etc/localtime", tokyo, "Asia/Tokyo (Windows: Tokyo Standard Time)", 32400, 32400},
      {std::nullopt, Setting{"UTC", false, 0}, "Etc/UTC (Windows: UTC)", 0, 0},
      // Daylight saving time turned off: standard time all year, as the PC's clock keeps it.
      {std::nullopt, Setting{"W. Europe Standard Time", true, -60},
       "Etc/GMT-1 (Windows: W. Europe Standard Time, without daylight saving time)", 3600, 3600},
      {std::nullopt, Setting{"Eastern Standard Time", true, 300},
       "Etc/GMT+5 (Windows: Eastern Standard Time, without daylight saving time)", -18000, -18000},
      {std::nullopt, Setting{"GMT Standard Time", true, 0},
       "Etc/GMT (Windows: GMT Standard Time, without daylight saving time)", 0, 0},
      {"Asia/Tokyo", Setting{"W. Europe Standard Time", true, -60}, "Asia/Tokyo", 32400, 32400},
      // Half an hour off whole hours: no fixed zone, the region's (Adelaide: +9:30, +10:30 in its
      // summer, January).
      {std::nullopt, Setting{"Cen. Australia Standard Time", true, -570},
       "Australia/Adelaide (Windows: Cen. Australia Standard Time, whose daylight saving time is off, taken "
       "with the region's)",
       34200, 37800},
      {std::nullopt, Setting{"Mars Standard Time", false, 0}, "UTC (Windows' zone Mars Standard Time has no IANA name)",
       0, 0},
      {"JST-9", std::nullopt, "UTC (Windows tells no zone)", 0, 0},
      {std::nullopt, Setting{"", false, -60}, "UTC (Windows tells no zone)", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string name = "not set";
    TimeZone zone = LocalZoneOfWindows(c.tz, c.windows, LoadZone, name);
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(zone.OffsetAt(kJuly), c.julyOffset);
    EXPECT_EQ(zone.OffsetAt(kJanuary), c.januaryOffset);
  }
}

// Windows' bias is UTC minus local time; the fixed zones' names have POSIX's sign, the same way
// round (Etc/GMT+5 is five hours behind UTC). Each one named is a zone of the folder.
TEST(WindowsZones, FixedZonesOfWholeHoursOnly) {
  const struct {
    int biasMinutes;
    std::optional<std::string> zone;
  } cases[] = {
      {0, "Etc/GMT"},      {-60, "Etc/GMT-1"},   {300, "Etc/GMT+5"},   {-840, "Etc/GMT-14"}, {720, "Etc/GMT+12"},
      {780, std::nullopt}, {-900, std::nullopt}, {-330, std::nullopt}, {30, std::nullopt},   {-45, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.biasMinutes);
    EXPECT_EQ(FixedZoneOfBias(c.biasMinutes), c.zone);
    if (c.zone) {
      auto zone = LoadZone(*c.zone);
      ASSERT_TRUE(zone);
      EXPECT_EQ(zone->OffsetAt(1719835200), -60 * c.biasMinutes);
    }
  }
}

// Ends the test program when the work it guards has not finished by the deadline: a planner that
// loops must fail the run at once, not hold it until the runner's time is up.
class Watchdog {
 public:
  explicit Watchdog(std::chrono::seconds deadline)
      : thread_([this, deadline] {
          std::unique_lock lock(mutex_);
          if (!done_changed_.wait_for(lock, deadline, [this] { return done_; })) {
            std::fprintf(stderr, "the guarded work did not end within %lld s\n",
                         static_cast<long long>(deadline.count()));
            std::abort();
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    done_changed_.notify_one();
    thread_.join();
  }

 private:
  std::mutex mutex_;
  std::condition_variable done_changed_;
  bool done_ = false;
  std::thread thread_;
};

// The plan's own promises: bounded steps, a width among the raw widths or a multiple of a summary
// width, and at most the points asked (two for one point across 1970).
void ExpectSoundPlan(std::int64_t from, std::int64_t to, int points, const BucketPlan& plan) {
  EXPECT_GE(plan.steps, 1);
  EXPECT_LE(plan.steps, kMaxPlanSteps);
  ASSERT_GT(plan.width, 0);
  if (plan.granule == 0) {
    EXPECT_NE(std::find(std::begin(kRawWidths), std::end(kRawWidths), plan.width), std::end(kRawWidths));
  } else {
    EXPECT_NE(std::find(std::begin(kSummaryWidths), std::end(kSummaryWidths), plan.granule), std::end(kSummaryWidths));
    EXPECT_EQ(plan.width % plan.granule, 0);
  }
  from = std::clamp(from, kEarliestSecond, kLatestSecond);
  to = std::clamp(to, kEarliestSecond, kLatestSecond);
  if (from > to) std::swap(from, to);
  bool acrossEpoch = from < 0 && to >= 0;
  EXPECT_LE(BucketsTouched(from, to, plan.width), points <= 1 && acrossEpoch ? 2 : std::max(points, 1));
}

// A command line split as Windows' CommandLineToArgvW and the C runtime split the words after the
// program's name: blanks outside quotes end a word; 2n backslashes and a quote are n backslashes
// and a quote that opens or closes; 2n+1 and a quote are n backslashes and a quote of the word;
// backslashes before anything else are themselves.
std::vector<std::string> SplitWindowsWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) break;
    std::string word;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        word.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          word += '"';
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        word.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) word += line[i++];
      }
    }
    words.push_back(word);
  }
  return words;
}

TEST(WindowsCommandLine, EachArgumentIsQuotedToBeSplitBackAsItWas) {
  const struct {
    const char* argument;
    const char* quoted;
  } cases[] = {
      {"serve", "serve"},
      {"C:\\Users\\Ann\\station", "C:\\Users\\Ann\\station"},  // backslashes before no quote stay single
      {"C:\\data\\", "C:\\data\\"},                            // nor at the end of an unquoted word
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"", "\"\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\"b", "\"a\\\"b\""},
      {"C:\\my data\\", "\"C:\\my data\\\\\""},  // a trailing backslash doubled before the closing quote
      {"a\\\"b", "\"a\\\\\\\"b\""},              // a backslash before a quote: doubled, the quote escaped
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"\\\\server\\share folder", "\"\\\\server\\share folder\""},  // backslashes in the middle stay as they are
      {"Daten von Jürgen", "\"Daten von Jürgen\""},
  };
  std::string line = "dewlark-station.exe";
  std::vector<std::string> arguments;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    std::string quoted = QuoteWindowsArgument(c.argument);
    EXPECT_EQ(quoted, c.quoted);
    EXPECT_EQ(SplitWindowsWords(quoted), std::vector<std::string>{c.argument});
    line += " " + quoted;
    arguments.emplace_back(c.argument);
  }
  // All in one line, as start gives serve its words: each word ends where its own quoting does.
  std::vector<std::string> split = SplitWindowsWords(line);
  ASSERT_FALSE(split.empty());
  split.erase(split.begin());
  EXPECT_EQ(split, arguments);
}

TEST(WindowsCommandLine, CommandWordsGiveTheSameCommandLineAgain) {
  const std::vector<std::vector<std::string>> lines = {
      {"serve", "--data", "C:\\Daten von Jürgen", "--listen", "127.0.0.1:8080", "--listen=[::1]:80", "--tokens-only",
       "--allow", "192.0.2.0/24", "--public-url=http://pc.example/"},
      {"serve"},
      {"import", "--station=/r/abc", "--timezone", "Europe/Berlin", "--", "-odd name.csv", "b.csv"},
      {"add", "--data", "/d", "Küche"},
  };
  for (Platform platform : {Platform::kLinux, Platform::kWindows}) {
    for (const auto& args : lines) {
      SCOPED_TRACE(args.front() + (platform == Platform::kWindows ? " (Windows)" : " (Linux)"));
      CommandLine line = ParseCommandLine(args, "1", platform);
      ASSERT_EQ(line.action, CommandLine::Action::kRun) << line.text;
      std::vector<std::string> again{args.front()};
      for (const std::string& word : CommandWords(line)) again.push_back(word);
      CommandLine reread = ParseCommandLine(again, "1", platform);
      ASSERT_EQ(reread.action, CommandLine::Action::kRun) << reread.text;
      EXPECT_EQ(reread.options, line.options);
      EXPECT_EQ(reread.operands, line.operands);
    }
  }
  // Flags once per time given, options in the order of their names, the operands after "--".
  CommandLine line = ParseCommandLine({"import", "--station", "/r/x", "--data=/d", "f.csv"}, "1", Platform::kLinux);
  EXPECT_EQ(CommandWords(line), (std::vector<std::string>{"--data", "/d", "--station", "/r/x", "--", "f.csv"}));
  line = ParseCommandLine({"serve", "--tokens-only", "--data=/d"}, "1", Platform::kLinux);
  EXPECT_EQ(CommandWords(line), (std::vector<std::string>{"--data", "/d", "--tokens-only"}));
}

// Blanks and line breaks as one space: the usage wraps its descriptions before 80 columns.
std::string OneLine(const std::string& text) {
  std::string line;
  for (char c : text) {
    bool blank = c == ' ' || c == '\n';
    if (!blank || (!line.empty() && line.back() != ' ')) line += blank ? ' ' : c;
  }
  return line;
}

TEST(WindowsCommandLine, StopAndStartAreWindowsOnlyWithItsDefaults) {
  using A = CommandLine::Action;
  const struct {
    Platform platform;
    std::vector<std::string> args;
    A action;
    const char* data;  // --data when run, else a text of the message
  } cases[] = {
      {Platform::kWindows, {"stop"}, A::kRun, "%LOCALAPPDATA%\\Dewlark\\station"},
      {Platform::kWindows, {"stop", "--data", "D:\\station"}, A::kRun, "D:\\station"},
      {Platform::kWindows,
       {"start", "--listen", "0.0.0.0:80", "--tokens-only"},
       A::kRun,
       "%LOCALAPPDATA%\\Dewlark\\station"},
      {Platform::kWindows, {"serve"}, A::kRun, "%LOCALAPPDATA%\\Dewlark\\station"},
      {Platform::kWindows, {"stop", "--listen", "127.0.0.1:80"}, A::kUsageError, "unknown option --listen for stop"},
      {Platform::kWindows, {"stop", "now"}, A::kUsageError, "stop takes no operands"},
      {Platform::kWindows, {"start", "extra"}, A::kUsageError, "start takes no operands"},
      {Platform::kWindows, {"help", "stop"}, A::kHelp, "wait until it has ended"},
      {Platform::kLinux, {"stop"}, A::kUsageError, "unknown command stop"},
      {Platform::kLinux, {"start"}, A::kUsageError, "unknown command start"},
      {Platform::kLinux, {"help", "start"}, A::kUsageError, "unknown command start"},
      {Platform::kLinux, {"serve"}, A::kRun, "/var/lib/dewlark-station"},
  };
  for (const auto& c : cases) {
    std::string shown = c.platform == Platform::kWindows ? "Windows:" : "Linux:";
    for (const std::string& arg : c.args) shown += " " + arg;
    SCOPED_TRACE(shown);
    CommandLine line = ParseCommandLine(c.args, "1", c.platform);
    ASSERT_EQ(line.action, c.action) << line.text;
    if (c.action == A::kRun) {
      EXPECT_EQ(line.One("data"), c.data);
    } else {
      EXPECT_NE(line.text.find(c.data), std::string::npos) << line.text;
    }
  }
  std::string windowsUsage = Usage(Platform::kWindows), linuxUsage = Usage(Platform::kLinux);
  EXPECT_NE(windowsUsage.find("\n  dewlark-station stop [--data DIR]\n"), std::string::npos) << windowsUsage;
  EXPECT_NE(windowsUsage.find("\n  dewlark-station start [--data DIR]"), std::string::npos) << windowsUsage;
  EXPECT_NE(OneLine(windowsUsage).find(", 4 the address start would listen on is taken"), std::string::npos)
      << windowsUsage;
  EXPECT_EQ(linuxUsage.find("stop"), std::string::npos) << linuxUsage;
  EXPECT_EQ(linuxUsage.find("start"), std::string::npos) << linuxUsage;
  EXPECT_EQ(linuxUsage.find(" 4 "), std::string::npos) << linuxUsage;
  // serve's and start's defaults, as their help shows them.
  for (const char* command : {"serve", "start"}) {
    std::string help = OneLine(CommandUsage(command, Platform::kWindows));
    EXPECT_NE(help.find("(default %LOCALAPPDATA%\\Dewlark\\station)"), std::string::npos) << help;
    EXPECT_NE(help.find("(default 127.0.0.1:80)"), std::string::npos) << help;
  }
  std::string help = OneLine(CommandUsage("serve", Platform::kLinux));
  EXPECT_NE(help.find("(default /var/lib/dewlark-station)"), std::string::npos) << help;
  EXPECT_NE(help.find("(default 0.0.0.0:80)"), std::string::npos) << help;
}

// The Linux build's: '/' always, none added after one, a backslash only a character of a name.
TEST(Paths, AFileInAFolderTakesOneSlash) {
  const struct {
    const char* folder;
    const char* path;
  } cases[] = {
      {"/var/lib/dewlark-station", "/var/lib/dewlark-station/station.log"},
      {"/var/lib/dewlark-station/", "/var/lib/dewlark-station/station.log"},
      {"data", "data/station.log"},
      {"", "station.log"},
      {"odd\\name", "odd\\name/station.log"},
  };
  for (const auto& c : cases) EXPECT_EQ(InFolder(c.folder, "station.log"), c.path) << c.folder;
}

TEST(Buckets, PlansAnyRangeInBoundedSteps) {
  const std::int64_t day = 86400, year = 365 * day;
  const std::int64_t now = 1767225600;  // 2026-01-01T00:00:00Z
  const struct {
    const char* what;
    std::int64_t from, to;
    int points;
  } cases[] = {
      {"one second before 1970 to 1970, one point", -1, 0, 1},
      {"the same in two points", -1, 0, 2},
      {"four centuries across 1970, one point", -400 * year, 400 * year, 1},
      {"four centuries across 1970, three points", -400 * year, 400 * year, 3},
      {"a day ending at 1970", -day, -1, 1},
      {"a day starting at 1970", 0, day - 1, 1},
      {"the first year", kEarliestSecond, kEarliestSecond + year, 1},
      {"the first year in 1000 points", kEarliestSecond, kEarliestSecond + year, 1000},
      {"the last year", kLatestSecond - year, kLatestSecond, 1},
      {"the last year in 10000 points", kLatestSecond - year, kLatestSecond, 10000},
      {"year 1 to 9999, one point", kEarliestSecond, kLatestSecond, 1},
      {"year 1 to 9999, two points", kEarliestSecond, kLatestSecond, 2},
      {"year 1 to 9999, 10000 points", kEarliestSecond, kLatestSecond, 10000},
      {"one second", now, now, 1},
      {"one second in 10000 points", now, now, 10000},
      {"the last second of year 9999", kLatestSecond, kLatestSecond, 1},
      {"a day in 10000 points", now, now + day - 1, 10000},
      {"from after to", now + 30 * day, now, 500},
      {"points 0", now, now + year, 0},
      {"points below 0", now, now + year, -5},
      {"times past the years 1 to 9999", std::numeric_limits<std::int64_t>::min(),
       std::numeric_limits<std::int64_t>::max(), 7},
  };
  Watchdog watchdog(std::chrono::seconds(10));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    BucketPlan plan = PlanBuckets(c.from, c.to, c.points);
    ExpectSoundPlan(c.from, c.to, c.points, plan);
  }
  // A second is one bucket of the narrowest raw width, wherever it lies.
  for (std::int64_t t : {now, std::int64_t{-1}, kEarliestSecond, kLatestSecond}) {
    BucketPlan second = PlanBuckets(t, t, 1);
    EXPECT_EQ(second.width, kRawWidths[0]) << t;
    EXPECT_EQ(second.granule, 0) << t;
  }
  // From after to plans the range between them; outside the years 1 to 9999, their ends.
  BucketPlan reversed = PlanBuckets(now + 30 * day, now, 500), ordered = PlanBuckets(now, now + 30 * day, 500);
  EXPECT_EQ(reversed.width, ordered.width);
  EXPECT_EQ(reversed.granule, ordered.granule);
  EXPECT_EQ(PlanBuckets(std::numeric_limits<std::int64_t>::min(), 0, 9).width,
            PlanBuckets(kEarliestSecond, 0, 9).width);
  // Across 1970 one point is two buckets, the two sides of the epoch.
  EXPECT_EQ(BucketsTouched(-1, 0, PlanBuckets(-1, 0, 1).width), 2);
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
      // Not much wider than needed: one granule less would not do, unless it is the first, or the
      // search ran out and took the width that surely fits.
      if (plan.width > plan.granule && plan.steps < kMaxPlanSteps) {
        std::int64_t narrower = plan.width - plan.granule;
        EXPECT_TRUE(narrower * n < to - from + 1 || BucketsTouched(from, to, narrower) > n);
      }
    } else {
      EXPECT_EQ(kSummaryWidths[0] % plan.width, 0);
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
  EXPECT_EQ(b.humiditySum, 50);
  EXPECT_EQ(a.buckets()[2].count, 3);
  Cell raw = RawCell(7, Measurement{-3750000, 88000000});
  EXPECT_EQ(raw.start, 7);
  EXPECT_EQ(raw.count, 1);
  EXPECT_EQ((std::array{raw.temperatureMin, raw.temperatureMax, raw.temperatureSum}),
            (std::array<std::int64_t, 3>{-3750000, -3750000, -3750000}));
  EXPECT_EQ((std::array{raw.humidityMin, raw.humidityMax, raw.humiditySum}),
            (std::array<std::int64_t, 3>{88000000, 88000000, 88000000}));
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
    // The expected values have two decimals and so may be off by 0.005; the tolerance leaves just
    // a little more than that.
    EXPECT_NEAR(*dew, c.dew, 0.006) << c.t << " " << c.rh;
  }
  // The formula takes the logarithm of the humidity, which does not exist at 0 or below. Reports
  // may carry humidity down to -5, so these inputs can occur.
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
