#ifndef DEWLARK_APP_SHELL_TEXT_H
#define DEWLARK_APP_SHELL_TEXT_H

// The shell's own texts and limits, apart from the platform calls that use them.

#include <cstddef>
#include <string>

#include "settings/registry_value.h"

// The notification-area icon's tip; it fits the record's 128-byte field with room to spare.
extern const char kTrayTip[];

// The About box: the product's name, a line feed, the year and the author.
extern const char kAboutText[];
// "タイトル" ("title") in code page 932, handed as it is to the 8-bit MessageBoxA, so it reads
// right wherever the system's code page is 932.
extern const char kAboutCaption[];

// Each edit field takes as much as a stored setting can hold and load back, so that any setting
// that loads is shown whole and saved back unchanged.
const int kSettingFieldLimit = static_cast<int>(kMaxSettingBytes);
// The most bytes ReadControls reads of a field: a field limited to kSettingFieldLimit characters
// holds at most twice as many bytes, since a character of an ANSI code page takes one or two.
const int kSettingFieldReadBytes = 2 * kSettingFieldLimit;

// The caption of the program's error boxes.
extern const char kErrorCaption[];

// The box that OK shows when the settings could not be stored: they are in use all the same.
// `reason` is the system's (or the program's own) text.
std::string SaveFailureText(const std::string& reason);

// The line left for a debugger when a message handler fails with an exception, so that the
// fault is not lost although the program goes on. Writes into `buffer` and allocates nothing,
// since it runs when memory may have run out; `what` may be null.
void FormatHandlerFailure(char* buffer, std::size_t size, unsigned int message, const char* what);

#endif
