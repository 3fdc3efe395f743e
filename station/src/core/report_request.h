#pragma once
// What a request target means to the station: a report, a refused report, or no report at all
// (a page or an API call). A plain function over the target's bytes, so that it can be tested by
// table and fuzzed; the HTTP framing is the library's.

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "core/measurement.h"

namespace station {

struct Report {
  std::string key;  // the station (see StationKeyFromPath)
  Measurement value;
};

enum class ReportRefusal {
  kBadTarget,            // not a path: no leading "/"
  kMissingValue,         // only some of the values (temp and humid)
  kRepeatedValue,        // a value given twice
  kNotANumber,           // not a plain decimal (see ParseDecimal)
  kOutOfRange,           // outside what a thermo-hygrometer gives
  kUnexpectedParameter,  // another parameter beside the values
};

struct NotAReport {};

using ReportReading = std::variant<NotAReport, Report, ReportRefusal>;

// The values (each quantity's report parameter, temp and humid) are read from the query after the
// target's last "?". Dewlark appends its
// "?temp=...&humid=..." to the path it was given, so when that path already holds a query the
// target holds two question marks, and everything before the last one, the path's own query
// included, is the station's key. A target whose last query names neither temp nor humid is no
// report. Beside temp and humid that query may hold nothing: a parameter there would otherwise
// be dropped silently, and two meters told apart only by it would share one station.
ReportReading ReadReport(std::string_view target);

// The reason's name, as counted and logged ("out_of_range").
std::string_view ReportRefusalName(ReportRefusal refusal);

// A short text for the answer's body.
std::string_view ReportRefusalText(ReportRefusal refusal);

}  // namespace station
