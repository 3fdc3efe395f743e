#pragma once
// One reading's values as the station keeps them: exact millionths, as the report's decimals and
// the log's six places give them. Every layer (the report, the writer's queue, the stored row, the
// log line, the gauges, the range answer) carries this one value, and code that treats every
// quantity alike iterates kQuantities, so that a further quantity is one member and one row here.

#include <array>
#include <cstdint>
#include <string_view>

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
};

inline constexpr std::array<QuantityInfo, 2> kQuantities = {{
    {"temperature", "temp", &Measurement::temperatureMicros},
    {"humidity", "humid", &Measurement::humidityMicros},
}};

}  // namespace station
