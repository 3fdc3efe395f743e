#ifndef DEWLARK_OUTPUTS_LOG_RECORD_H
#define DEWLARK_OUTPUTS_LOG_RECORD_H

// The text of one log line. Plain code without <windows.h>, so that it can be built and fuzzed on
// any host.

#include <cstddef>
#include <string>

#include "common/reading.h"
#include "common/time_stamp.h"

// Room for the longest record there can be, so that none is ever cut short: "%lf" of the largest
// double has a sign, 309 integer digits, the point and six decimals; a comma and one of them for
// each quantity after six ints of any size (11 characters each and 5 separators), CR LF and the
// terminating zero.
const std::size_t kLogRecordCapacity = 1024;
static_assert(6 * 11 + 5 + kReadingQuantityCount * (1 + kMostNumberChars) + 2 + 1 <= kLogRecordCapacity,
              "every record fits its capacity");

// One CSV line, "2024/07/05 14:03:00,24.500000,51.250000\r\n": the time stamp, then each
// quantity of the reading (the temperature, the humidity), with six decimals and "." whatever the
// user's regional settings. A value that is not a number is written "nan", an infinite one "inf"
// or "-inf": the fields stay the same. Empty only if the C runtime fails.
std::string FormatLogRecord(const TimeStamp& timeStamp, const Reading& reading);

#endif
