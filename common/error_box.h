#ifndef DEWLARK_COMMON_ERROR_BOX_H
#define DEWLARK_COMMON_ERROR_BOX_H

#include <string>

// How a start-up failure reaches the user: one modal box with no owner, the caption "Error" and
// an OK button. Start-up code takes the reporter as an argument so that tests can watch it.
typedef void (*StartupErrorReporter)(const char* text);

// Shows the box and returns once the user has closed it.
void ShowStartupError(const char* text);

#endif
