#ifndef DEWLARK_COMMON_SYSTEM_TIME_H
#define DEWLARK_COMMON_SYSTEM_TIME_H

#include <windows.h>

#include "common/time_stamp.h"

// The fields that the log and the status text write; the day of the week and the milliseconds
// are not among them.
inline TimeStamp TimeStampOf(const SYSTEMTIME& time) {
  TimeStamp stamp = {time.wYear, time.wMonth, time.wDay, time.wHour, time.wMinute, time.wSecond};
  return stamp;
}

#endif
