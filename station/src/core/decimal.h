#pragma once
// Plain decimal numbers held exactly as millionths, the precision in which Dewlark writes them
// ("%lf": six decimals). Integers keep every stored value exactly as it arrived and make the
// range checks and sums exact.

#include <cstdint>
#include <string>
#include <string_view>

namespace station {

constexpr std::int64_t kMicrosPerUnit = 1000000;

enum class DecimalStatus { kOk, kNotANumber, kTooLarge };

struct DecimalValue {
  DecimalStatus status = DecimalStatus::kNotANumber;
  std::int64_t micros = 0;
};

// Accepts an optional sign, digits, and an optional point with more digits ("-3.750000", "24",
// "+0.5", ".5", "5."). No exponent, no blanks, no "inf" or "nan": those are not plain decimals.
// More than six decimals are rounded half away from zero. A magnitude of a billion or more is
// kTooLarge: finite, but no meter gives it.
DecimalValue ParseDecimal(std::string_view text);

// "%lf" form of a stored value: "-3.750000", "0.000000".
std::string FormatMicros(std::int64_t micros);

inline double MicrosToDouble(std::int64_t micros) {
  return static_cast<double>(micros) / kMicrosPerUnit;
}

// What a thermo-hygrometer can give: temperature -50 to 150 degrees Celsius, relative humidity
// -5 to 105 % (meters report a little past 0 and 100 near saturation), both ends included.
bool TemperatureInRange(std::int64_t micros);
bool HumidityInRange(std::int64_t micros);

}  // namespace station
