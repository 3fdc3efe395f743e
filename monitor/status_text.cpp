#include "monitor/status_text.h"

#include <cstdio>
#include <cstring>

namespace {

// The most the part after the identifier takes: a line end and six ints of any size (11
// characters each and 5 separators), a line end, then NAME=VALUE for each quantity with a blank
// before all but the first.
constexpr std::size_t MostAfterIdentifier() {
  std::size_t most = 1 + 6 * 11 + 5 + 1;
  for (const ReadingQuantity& quantity : kReadingQuantities) {
    most += 1 + std::char_traits<char>::length(quantity.name) + 1 + kMostNumberChars;
  }
  return most;
}
static_assert(MostAfterIdentifier() < kStatusTextSize, "the time and the values always fit the status control");

}  // namespace

std::string FormatStatusText(const std::string& deviceId, const TimeStamp& timeStamp, const Reading& reading) {
  char time[1 + 6 * 11 + 5 + 1 + 1];
  int length = std::snprintf(time, sizeof time, "\n%04d/%02d/%02d %02d:%02d:%02d\n", timeStamp.year, timeStamp.month,
                             timeStamp.day, timeStamp.hour, timeStamp.minute, timeStamp.second);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof time) return std::string();
  const std::string values = NamedValuesText(reading, "", " ");
  if (values.empty()) return std::string();
  const std::string rest = std::string(time, static_cast<std::size_t>(length)) + values;

  // Only the identifier can make the text too long: it gets what the rest leaves. It is read up to
  // its first zero byte and never past the bytes it is given.
  const std::size_t kRoom = kStatusTextSize - 1;
  std::size_t idBytes = std::strlen(deviceId.c_str());
  std::size_t idRoom = kRoom - rest.size();
  if (idBytes > idRoom) idBytes = idRoom;
  std::string text(deviceId.c_str(), idBytes);
  text += rest;
  return text;
}
