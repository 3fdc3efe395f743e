#pragma once
// Calendar arithmetic on the proleptic Gregorian calendar, in plain seconds: no time zone
// database and no process-wide TZ setting, so that it is safe on any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace station {

struct CivilTime {
  int year = 1970, month = 1, day = 1, hour = 0, minute = 0, second = 0;
};

inline constexpr std::int64_t kSecondsPerMinute = 60;
inline constexpr std::int64_t kSecondsPerHour = 60 * kSecondsPerMinute;
inline constexpr std::int64_t kSecondsPerDay = 24 * kSecondsPerHour;

// The first and the last second of the years 1 to 9999, the times written with four digits:
// 0001-01-01T00:00:00Z and 9999-12-31T23:59:59Z.
inline constexpr std::int64_t kEarliestSecond = -62135596800;
inline constexpr std::int64_t kLatestSecond = 253402300799;

std::int64_t DaysFromCivil(int year, int month, int day);
// Seconds since 1970-01-01 00:00:00 of the civil time read as if it were UTC.
std::int64_t SecondsFromCivil(const CivilTime& time);
CivilTime CivilFromSeconds(std::int64_t seconds);
bool IsValidCivil(const CivilTime& time);

// Floor division, for bucket starts before 1970 as well.
inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// "2026-12-18T10:00:00Z".
std::string FormatIsoUtc(std::int64_t unixSeconds);

// "2026-12-18T10:00:00Z", with a fraction of a second (dropped: times are kept to the second)
// and either "Z" or an offset "+01:00"/"-0500"; a "t" or a blank for the "T". What browsers'
// toISOString() and people write. nullopt for anything else.
std::optional<std::int64_t> ParseIsoTime(std::string_view text);

// "2024/07/05 14:03:00", the form of Dewlark's log.
std::string FormatLogTime(const CivilTime& time);

}  // namespace station
