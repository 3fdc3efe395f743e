#ifndef DEWLARK_MONITOR_STATUS_TEXT_H
#define DEWLARK_MONITOR_STATUS_TEXT_H

// The three lines of the dialog's status control. No <windows.h> here, so that the format can be
// built and fuzzed on any host.

#include <cstddef>
#include <string>

#include "common/reading.h"
#include "common/time_stamp.h"

// The room of the status control's text, its terminating zero included.
const std::size_t kStatusTextSize = 1024;

// "ID\nYYYY/MM/DD hh:mm:ss\ntemp=T humid=H": each quantity of the reading as NAME=VALUE, one
// blank between them, the numbers with six decimals and "." whatever the user's regional
// settings (the C locale is never changed). The text always fits the control's room: the time and
// the numbers take at most 719 bytes whatever their values, and an identifier too long for what
// is left is cut at its end, so that its start, the time and the values are still shown.
// `deviceId` is 8-bit text; it ends at its first zero byte, if any.
std::string FormatStatusText(const std::string& deviceId, const TimeStamp& timeStamp, const Reading& reading);

#endif
