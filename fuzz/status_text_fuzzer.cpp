// The status text from any identifier, time stamp and two doubles: it always fits its control, and
// the time and both values are always there whole; only the identifier's end is ever cut, and only
// as far as the room demands.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "monitor/status_text.h"

// Input: the temperature and the humidity (8 bytes each), year, month, day, hour, minute and
// second (4 bytes each, any int), then the identifier's bytes, zeros included.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  double temperature = input.TakeDouble();
  double humidity = input.TakeDouble();
  TimeStamp t;
  t.year = input.TakeInt32();
  t.month = input.TakeInt32();
  t.day = input.TakeInt32();
  t.hour = input.TakeInt32();
  t.minute = input.TakeInt32();
  t.second = input.TakeInt32();
  std::string id = input.TakeRest();

  std::string text = FormatStatusText(id, t, Reading{temperature, humidity});
  const std::size_t kRoom = kStatusTextSize - 1;
  Require(!text.empty() && text.size() <= kRoom, "the text fits the control with its terminating zero", text);

  // Read from the end: neither number nor the time holds a line break or " humid=", but the
  // identifier may hold anything.
  std::size_t humidAt = text.rfind(" humid=");
  Require(humidAt != std::string::npos, "the text carries the humidity", text);
  std::size_t tempAt = text.rfind("\ntemp=", humidAt);
  Require(tempAt != std::string::npos, "the text carries the temperature", text);
  std::size_t timeAt = tempAt == 0 ? std::string::npos : text.rfind('\n', tempAt - 1);
  Require(timeAt != std::string::npos, "the text carries the time", text);

  Require(IsFixedSixDecimalsOf(text.substr(humidAt + 7), humidity), "the humidity is whole", text);
  Require(IsFixedSixDecimalsOf(text.substr(tempAt + 6, humidAt - tempAt - 6), temperature), "the temperature is whole",
          text);
  Require(
      IsTimeStampOf(text.substr(timeAt + 1, tempAt - timeAt - 1), t.year, t.month, t.day, t.hour, t.minute, t.second),
      "the time stamp is whole", text);

  // The identifier is its bytes up to the first zero; the text shows as much of its start as the
  // room leaves, all of it when it fits.
  std::string wholeId = id.substr(0, id.find('\0'));
  std::string shownId = text.substr(0, timeAt);
  std::size_t tailSize = text.size() - timeAt;
  std::size_t roomForId = kRoom - tailSize;
  Require(wholeId.compare(0, shownId.size(), shownId) == 0, "the identifier shown is the start of the real one", text);
  Require(shownId.size() == (wholeId.size() < roomForId ? wholeId.size() : roomForId),
          "the identifier is cut only as far as the room demands", text);
  return 0;
}
