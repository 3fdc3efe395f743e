#ifndef DEWLARK_COMMON_ERROR_TEXT_H
#define DEWLARK_COMMON_ERROR_TEXT_H

// How a system error reads in a message for the user. No <windows.h> here, so that it can be
// built on any host.

#include <string>

// The system's own text for `error` without the line end it comes with, followed by the number
// ("Access denied. (error 5)"); only the number when the system has no text for it.
std::string DescribeSystemError(const std::string& systemText, unsigned long error);

// The same for an error code of a platform call, with the system's text from FormatMessageA
// (system_error_text.cpp, the one part of this that needs the platform).
std::string SystemErrorText(unsigned long error);

#endif
