#ifndef DEWLARK_OUTPUTS_LOG_RECORD_H
#define DEWLARK_OUTPUTS_LOG_RECORD_H

// The text of one log line. Plain code without <windows.h>, so that it can be built and fuzzed on
// any host.

#include <cstddef>
#include <string>

#include "common/time_stamp.h"

// Room for the longest record there can be, so that none is ever cut short: "%lf" of the largest
// double has a sign, 309 integer digits, the point and six decimals; two of them after the widest
// SYSTEMTIME fields make 673 bytes, and six ints of any size still fit.
const std::size_t kLogRecordCapacity = 1024;

// One CSV line, "2024/07/05 14:03:00,24.500000,51.250000\r\n": the time stamp, the temperature
// and the humidity, with six decimals and "." whatever the user's regional settings. A value that
// is not a number is written "nan", an infinite one "inf" or "-inf": three fields still. Empty
// only if the C runtime fails.
std::string FormatLogRecord(const TimeStamp& timeStamp, double temperature, double humidity);

#endif
