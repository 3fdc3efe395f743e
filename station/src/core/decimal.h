#pragma once
// Plain decimal numbers held exactly as millionths, the precision in which Dewlark writes them
// ("%lf": six decimals). Integers keep every stored value exactly as it arrived and make the
// range checks and sums exact.

#include <cstddef>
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

// The longest text read as a decimal: Dewlark's "%lf" of a meter's value is ten characters at most
// ("-50.000000"); this leaves room for more decimals, and bounds what is read of a client's digits.
constexpr std::size_t kMaxDecimalLength = 40;

// Accepts Dewlark's "%lf" form: an optional "-", digits, and optionally a point followed by at
// least one digit ("-3.750000", "24", "007.5"), at most kMaxDecimalLength characters. Refuses
// "+1", ".5" and "5." (no "%lf" writes them), an exponent, blanks, "inf" and "nan". More than six
// decimals are rounded half away from zero. A magnitude of a billion or more is kTooLarge: a
// number, but no meter gives it.
DecimalValue ParseDecimal(std::string_view text);

// "%lf" form of a stored value: "-3.750000", "0.000000".
std::string FormatMicros(std::int64_t micros);

inline double MicrosToDouble(std::int64_t micros) {
  return static_cast<double>(micros) / kMicrosPerUnit;
}

}  // namespace station
