#ifndef DEWLARK_COMMON_TIME_STAMP_H
#define DEWLARK_COMMON_TIME_STAMP_H

// The local time of a tick as the log line and the status text write it: the platform's 16-bit
// SYSTEMTIME fields widened to int. Nothing is checked: a clock set back or a strange value is
// written as it stands. No <windows.h> here, so that the formats can be built on any host.
struct TimeStamp {
  int year;
  int month;
  int day;
  int hour;
  int minute;
  int second;
};

#endif
