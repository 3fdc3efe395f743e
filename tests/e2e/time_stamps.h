#ifndef DEWLARK_TESTS_E2E_TIME_STAMPS_H
#define DEWLARK_TESTS_E2E_TIME_STAMPS_H

#include <windows.h>

#include <string>

// Local times as counts of 100 ns, for comparing a time stamp that the program wrote with the
// test's own clock (both read the same local time).
typedef ULONGLONG LocalTicks;
const LocalTicks kTicksPerSecond = 10000000ULL;

LocalTicks TicksOf(const SYSTEMTIME& time);
LocalTicks LocalNow();
// The start of the minute that `ticks` lies in.
LocalTicks StartOfMinute(LocalTicks ticks);

// Reads "YYYY/MM/DD hh:mm:ss", all but the year zero-padded to two digits, and nothing else.
bool ParseTimeStamp(const std::string& text, LocalTicks* ticks);

#endif
