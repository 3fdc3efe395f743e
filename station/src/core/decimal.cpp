/*
 * Turns decimal text into a count of millionths and back using integers only, and holds the
 * accepted ranges of both measured values. ParseDecimal leaves the range to its caller, reporting
 * only malformed text and magnitudes too large to hold.
 */
#include "core/decimal.h"

#include <cstdio>

namespace station {

namespace {

// Integer digits beyond nine make a value of a billion or more, far outside any range checked
// here, and keep the arithmetic below far from overflow.
constexpr int kMaxIntegerDigits = 9;

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

DecimalValue ParseDecimal(std::string_view text) {
  DecimalValue result;
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  std::int64_t integer = 0;
  int integerDigits = 0;
  bool tooLarge = false;
  std::size_t digitsSeen = 0;
  for (; i < text.size() && IsDigit(text[i]); ++i, ++digitsSeen) {
    if (integerDigits == 0 && text[i] == '0') continue;  // leading zeros carry nothing
    if (++integerDigits > kMaxIntegerDigits) {
      tooLarge = true;
      // Scanning goes on past the limit so that a malformed tail still gives kNotANumber, not
      // kTooLarge.
      continue;
    }
    integer = integer * 10 + (text[i] - '0');
  }
  std::int64_t fraction = 0;  // in millionths
  bool roundUp = false;
  if (i < text.size() && text[i] == '.') {
    ++i;
    int fractionDigits = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i, ++digitsSeen, ++fractionDigits) {
      if (fractionDigits < 6) {
        fraction = fraction * 10 + (text[i] - '0');
      } else if (fractionDigits == 6) {
        // The seventh decimal alone decides the rounding: 0.1234565 becomes 123457 millionths.
        roundUp = text[i] >= '5';
      }
    }
    for (; fractionDigits < 6; ++fractionDigits) fraction *= 10;
  }
  if (i != text.size() || digitsSeen == 0) return result;  // kNotANumber
  if (tooLarge) {
    result.status = DecimalStatus::kTooLarge;
    return result;
  }
  // Rounding may carry into the integer part, as 0.9999995 gives 1000000. The sign is applied
  // afterwards, which makes halves round away from zero.
  std::int64_t magnitude = integer * kMicrosPerUnit + fraction + (roundUp ? 1 : 0);
  result.status = DecimalStatus::kOk;
  result.micros = negative ? -magnitude : magnitude;
  return result;
}

std::string FormatMicros(std::int64_t micros) {
  // Negating as unsigned is defined for the lowest int64 value too.
  std::uint64_t magnitude = micros < 0 ? 0 - static_cast<std::uint64_t>(micros) : static_cast<std::uint64_t>(micros);
  char text[40];
  // The sign is written separately because the integer part of -500000 is 0, which would lose it.
  std::snprintf(text, sizeof text, "%s%llu.%06llu", micros < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude / kMicrosPerUnit),
                static_cast<unsigned long long>(magnitude % kMicrosPerUnit));
  return text;
}

bool TemperatureInRange(std::int64_t micros) {
  return micros >= -50 * kMicrosPerUnit && micros <= 150 * kMicrosPerUnit;
}

bool HumidityInRange(std::int64_t micros) {
  return micros >= -5 * kMicrosPerUnit && micros <= 105 * kMicrosPerUnit;
}

}  // namespace station
