#include "outputs/log_record.h"

#include <cstdio>

// A value that is not a number comes out as "nan", "inf" or "-inf" from this C runtime (a NaN's
// sign is not written); no runtime puts a comma or a line end in them, so a record always keeps
// its fields.
std::string FormatLogRecord(const TimeStamp& timeStamp, const Reading& reading) {
  char time[6 * 11 + 5 + 1];
  int length = std::snprintf(time, sizeof time, "%04d/%02d/%02d %02d:%02d:%02d", timeStamp.year, timeStamp.month,
                             timeStamp.day, timeStamp.hour, timeStamp.minute, timeStamp.second);
  // The room covers every time stamp, so this only guards against a runtime that fails: a record
  // that is not whole is never handed out.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof time) return std::string();
  std::string record(time, static_cast<std::size_t>(length));
  for (const ReadingQuantity& quantity : kReadingQuantities) {
    std::string number = NumberText(reading.*quantity.value);
    if (number.empty()) return std::string();
    record += ',';
    record += number;
  }
  record += "\r\n";
  return record;
}
