// A log record from any time stamp and any two doubles: always one whole line of three fields, the
// time and both values kept, within the record's capacity.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "outputs/kept_records.h"
#include "outputs/log_record.h"

// Input: the temperature and the humidity (8 bytes each), then year, month, day, hour, minute and
// second (4 bytes each, any int).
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

  std::string record = FormatLogRecord(t, Reading{temperature, humidity});

  Require(record.size() >= 2 && record.size() < kLogRecordCapacity, "a record is whole and within its capacity",
          record);
  Require(record.compare(record.size() - 2, 2, "\r\n") == 0, "a record ends in CR LF", record);
  std::string line = record.substr(0, record.size() - 2);
  Require(line.find_first_of("\r\n") == std::string::npos, "a record is one line", record);

  std::size_t firstComma = line.find(',');
  std::size_t secondComma = firstComma == std::string::npos ? firstComma : line.find(',', firstComma + 1);
  Require(secondComma != std::string::npos && line.find(',', secondComma + 1) == std::string::npos,
          "a record has three fields", record);

  Require(IsTimeStampOf(line.substr(0, firstComma), t.year, t.month, t.day, t.hour, t.minute, t.second),
          "the first field is the time stamp", record);
  Require(IsFixedSixDecimalsOf(line.substr(firstComma + 1, secondComma - firstComma - 1), temperature),
          "the second field is the temperature", record);
  Require(IsFixedSixDecimalsOf(line.substr(secondComma + 1), humidity), "the third field is the humidity", record);

  // A record made from a clock's fields (16 bits each) comes back from the file of kept records.
  const int fields[] = {t.year, t.month, t.day, t.hour, t.minute, t.second};
  bool clockFields = true;
  for (int field : fields) clockFields = clockFields && field >= 0 && field <= 65535;
  if (clockFields) Require(IsLogRecordLine(line), "a record of clock fields is taken back when kept", record);
  return 0;
}
