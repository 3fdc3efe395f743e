#pragma once
// One line of a Dewlark log file: "2024/07/05 14:03:00,24.500000,51.250000", in the local time
// of the PC that wrote it: the time, then each quantity's value in the order of kQuantities.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/civil_time.h"
#include "core/measurement.h"

namespace station {

struct LogReading {
  CivilTime localTime;
  Measurement value;
};

// The line without its end (a trailing CR is dropped, so CR LF and LF files read alike). On a
// bad line, the reason as a short text.
std::variant<LogReading, std::string> ParseLogLine(std::string_view line);

// The line as Dewlark writes it, CR LF included.
std::string FormatLogLine(const CivilTime& localTime, const Measurement& value);

}  // namespace station
