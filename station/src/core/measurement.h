#pragma once
// One reading's values as the station keeps them: exact millionths, as the report's decimals and
// the log's six places give them. Every layer (the report, the writer's queue, the stored row, the
// log line, the gauges, the range answer) carries this one value, and code that treats every
// quantity alike iterates kQuantities, so that a further quantity is one member and one row here.

#include <array>
#include <cstdint>
#include <string_view>

#include "core/decimal.h"

namespace station {

struct Measurement {
  std::int64_t temperatureMicros = 0;  // millionths of a degree Celsius
  std::int64_t humidityMicros = 0;     // millionths of a percent of relative humidity

  friend bool operator==(const Measurement&, const Measurement&) = default;
};

struct QuantityInfo {
  std::string_view name;             // as the JSON answers and the database's columns name it
  std::string_view reportParameter;  // the report's query parameter
  std::int64_t Measurement::*member;
  // What a thermo-hygrometer can give, both ends included: a value outside is no reading.
  std::int64_t minMicros, maxMicros;
};

// Temperature -50 to 150 degrees Celsius; relative humidity -5 to 105 % (meters report a little
// past 0 and 100 near saturation).
inline constexpr std::array<QuantityInfo, 2> kQuantities = {{
    {"temperature", "temp", &Measurement::temperatureMicros, -50 * kMicrosPerUnit, 150 * kMicrosPerUnit},
    {"humidity", "humid", &Measurement::humidityMicros, -5 * kMicrosPerUnit, 105 * kMicrosPerUnit},
}};

inline bool InRange(const QuantityInfo& quantity, std::int64_t micros) {
  return micros >= quantity.minMicros && micros <= quantity.maxMicros;
}

// True when every value lies in its quantity's range.
inline bool InRange(const Measurement& value) {
  for (const QuantityInfo& q : kQuantities) {
    if (!InRange(q, value.*q.member)) return false;
  }
  return true;
}

}  // namespace station
