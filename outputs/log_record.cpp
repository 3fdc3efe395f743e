#include "outputs/log_record.h"

#include <cstdio>

// "%lf" writes fixed notation with six decimals and the point of the C locale, which the program
// never changes, so the user's regional settings play no part. A value that is not a number comes
// out as "nan", "inf" or "-inf" from this C runtime (a NaN's sign is not written); no runtime
// puts a comma or a line end in them, so a record always keeps its three fields.
std::string FormatLogRecord(const TimeStamp& timeStamp, double temperature, double humidity) {
  char buffer[kLogRecordCapacity];
  int length =
      std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d %02d:%02d:%02d,%lf,%lf\r\n", timeStamp.year, timeStamp.month,
                    timeStamp.day, timeStamp.hour, timeStamp.minute, timeStamp.second, temperature, humidity);
  // The capacity covers every record, so this only guards against a runtime that fails: a record
  // that is not whole is never handed out.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof buffer) return std::string();
  return std::string(buffer, static_cast<std::size_t>(length));
}
