#ifndef DEWLARK_TESTS_SUPPORT_CHILD_PROCESS_H
#define DEWLARK_TESTS_SUPPORT_CHILD_PROCESS_H

// Programs started from a test as a person's shell starts them, and clock readings made by hand.
// Without GoogleTest.

#include <windows.h>

#include <string>

// Starts `commandLine` (the program as its first word, quoted when it holds blanks) with
// `environment` (a block of "NAME=value" texts, each ended by a zero, and one zero more; null for
// the test's own), in `folder` (empty for the test's own) and on `desktop` (null for the test's
// own). The caller owns both handles of `started`; false when the program cannot be started.
bool StartChildProcess(const std::string& commandLine, const std::string* environment, const std::string& folder,
                       const char* desktop, PROCESS_INFORMATION* started);

// This program's environment block with `folder` put in front of PATH, for StartChildProcess, so
// that the usual library search finds a meter library there first.
std::string EnvironmentWithPathFirst(const std::string& folder);

// A local time with the given fields; the day of the week and the milliseconds too, for the cases
// that show they are not written.
SYSTEMTIME MakeSystemTime(int year, int month, int day, int hour, int minute, int second, int dayOfWeek = 0,
                          int milliseconds = 0);

#endif
