#ifndef DEWLARK_APP_SHELL_TEXT_H
#define DEWLARK_APP_SHELL_TEXT_H

// The shell's own texts and limits, apart from the platform calls that use them.

#include <cstddef>

// The notification-area icon's tip; it fits the record's 128-byte field with room to spare.
extern const char kTrayTip[];

// The About box: the product's name, a line feed, the year and the author.
extern const char kAboutText[];
// "タイトル" ("title") in code page 932, handed as it is to the 8-bit MessageBoxA, so it reads
// right wherever the system's code page is 932.
extern const char kAboutCaption[];

// ReadControls keeps at most this many characters of an edit field, so the fields take no more:
// a longer text would otherwise be cut without the user seeing it.
const int kSettingFieldLimit = 258;

// The line left for a debugger when a message handler fails with an exception, so that the
// fault is not lost although the program goes on. Writes into `buffer` and allocates nothing,
// since it runs when memory may have run out; `what` may be null.
void FormatHandlerFailure(char* buffer, std::size_t size, unsigned int message, const char* what);

#endif
