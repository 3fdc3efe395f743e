#include "monitor/status_text.h"

#include <cstdio>
#include <cstring>

namespace {

// The identifier goes in with a precision, so that a cut one needs no copy and the call never
// reads past the bytes it is given.
const char kStatusFormat[] = "%.*s\n%04d/%02d/%02d %02d:%02d:%02d\ntemp=%lf humid=%lf";

// Formats with at most `idBytes` bytes of the identifier into `buffer`; the result is the length
// the whole text needs, or negative if the runtime failed.
int FormatInto(char (&buffer)[kStatusTextSize], const char* id, std::size_t idBytes, const TimeStamp& t,
               double temperature, double humidity) {
  return std::snprintf(buffer, sizeof buffer, kStatusFormat, static_cast<int>(idBytes), id, t.year, t.month, t.day,
                       t.hour, t.minute, t.second, temperature, humidity);
}

}  // namespace

std::string FormatStatusText(const std::string& deviceId, const TimeStamp& timeStamp, double temperature,
                             double humidity) {
  const char* id = deviceId.c_str();
  std::size_t idBytes = std::strlen(id);
  // Any identifier beyond what an int counts is cut to that first; the text cuts it further.
  const std::size_t kMaxPrecision = 0x7FFFFFFF;
  if (idBytes > kMaxPrecision) idBytes = kMaxPrecision;

  char buffer[kStatusTextSize];
  int needed = FormatInto(buffer, id, idBytes, timeStamp, temperature, humidity);
  if (needed < 0) return std::string();
  const std::size_t kRoom = sizeof buffer - 1;
  if (static_cast<std::size_t>(needed) > kRoom) {
    // Only the identifier can make the text too long: give it what the rest leaves.
    std::size_t over = static_cast<std::size_t>(needed) - kRoom;
    idBytes = over < idBytes ? idBytes - over : 0;
    needed = FormatInto(buffer, id, idBytes, timeStamp, temperature, humidity);
    if (needed < 0) return std::string();
  }
  return std::string(buffer, static_cast<std::size_t>(needed) < kRoom ? static_cast<std::size_t>(needed) : kRoom);
}
