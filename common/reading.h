#ifndef DEWLARK_COMMON_READING_H
#define DEWLARK_COMMON_READING_H

// One reading of the meter as one value, from the meter through the sinks to the formats. No
// platform header, so that the formats that take it build on any host.

#include <cstddef>
#include <cstdio>
#include <iterator>
#include <string>

struct Reading {
  double temperature = 0.0;  // degrees Celsius
  double humidity = 0.0;     // per cent relative humidity
};

// A quantity of a reading: the name it has in the status text and the report's query, and where
// it is kept in a Reading.
struct ReadingQuantity {
  const char* name;
  double Reading::*value;
};

// Every quantity, in the order in which each output writes them. The formats go through this
// table, so a new quantity is a member above and a row here.
inline constexpr ReadingQuantity kReadingQuantities[] = {
    {"temp", &Reading::temperature},
    {"humid", &Reading::humidity},
};
inline constexpr std::size_t kReadingQuantityCount = std::size(kReadingQuantities);

// The most characters "%lf" writes for any double: the sign, 309 integer digits, the point and six
// decimals.
inline constexpr std::size_t kMostNumberChars = 317;

// One value as every output writes it: "%lf", fixed notation with six decimals and the point of
// the C locale, which the program never changes, so the user's regional settings play no part.
// Empty only if the C runtime fails.
inline std::string NumberText(double value) {
  char text[kMostNumberChars + 1];
  int length = std::snprintf(text, sizeof text, "%lf", value);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof text) return std::string();
  return std::string(text, static_cast<std::size_t>(length));
}

// Each quantity of the reading as NAME=VALUE, `first` before the first and `between` before each
// other one: "temp=24.500000 humid=51.250000" for the status text, "?temp=...&humid=..." for the
// report. Empty only if the C runtime fails.
inline std::string NamedValuesText(const Reading& reading, const char* first, const char* between) {
  std::string text;
  const char* separator = first;
  for (const ReadingQuantity& quantity : kReadingQuantities) {
    std::string number = NumberText(reading.*quantity.value);
    if (number.empty()) return std::string();
    text += separator;
    text += quantity.name;
    text += '=';
    text += number;
    separator = between;
  }
  return text;
}

#endif
