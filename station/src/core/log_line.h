#pragma once
// One line of a Dewlark log file: "2024/07/05 14:03:00,24.500000,51.250000", in the local time
// of the PC that wrote it.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/civil_time.h"

namespace station {

struct LogReading {
  CivilTime localTime;
  std::int64_t temperatureMicros = 0;
  std::int64_t humidityMicros = 0;
};

// The line without its end (a trailing CR is dropped, so CR LF and LF files read alike). On a
// bad line, the reason as a short text.
std::variant<LogReading, std::string> ParseLogLine(std::string_view line);

// The line as Dewlark writes it, CR LF included.
std::string FormatLogLine(const CivilTime& localTime, std::int64_t temperatureMicros, std::int64_t humidityMicros);

}  // namespace station
