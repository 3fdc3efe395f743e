#include "core/decimal.h"

#include <algorithm>
#include <cstdio>

#include "core/whole_number.h"

namespace station {

namespace {

// Integer digits beyond nine make a value of a billion or more, far outside any range checked
// here, and keep the arithmetic below far from overflow.
constexpr std::size_t kMaxIntegerDigits = 9;
constexpr std::size_t kFractionDigits = 6;

bool AllDigits(std::string_view text) {
  return text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

DecimalValue ParseDecimal(std::string_view text) {
  DecimalValue result;  // kNotANumber until it is one
  // The length first, so that nothing below reads more than a field's worth of a client's digits.
  if (text.size() > kMaxDecimalLength) return result;
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  std::size_t point = text.find('.');
  std::string_view integer = text.substr(0, point);
  std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  if (integer.empty() || !AllDigits(integer)) return result;
  if (point != std::string_view::npos && (fraction.empty() || !AllDigits(fraction))) return result;
  // Leading zeros carry nothing.
  integer.remove_prefix(std::min(integer.find_first_not_of('0'), integer.size()));
  if (integer.size() > kMaxIntegerDigits) {
    result.status = DecimalStatus::kTooLarge;
    return result;
  }
  std::int64_t whole = integer.empty() ? 0 : ParseWholeNumber<std::int64_t>(integer).value_or(0);
  // The first six decimals, as millionths; the seventh rounds half away from zero.
  char six[kFractionDigits] = {'0', '0', '0', '0', '0', '0'};
  fraction.copy(six, kFractionDigits);
  std::int64_t millionths = ParseWholeNumber<std::int64_t>(std::string_view(six, kFractionDigits)).value_or(0);
  bool roundUp = fraction.size() > kFractionDigits && fraction[kFractionDigits] >= '5';
  std::int64_t magnitude = whole * kMicrosPerUnit + millionths + (roundUp ? 1 : 0);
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

}  // namespace station
