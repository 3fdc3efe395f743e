#ifndef DEWLARK_TESTS_SUPPORT_WINDOW_TEXT_H
#define DEWLARK_TESTS_SUPPORT_WINDOW_TEXT_H

// A window's text, read by a message that the system carries across processes (the text of an
// edit field lives in the field, not in the window manager), and the same within this one. Empty
// when the window does not answer within 2 s. Without GoogleTest.

#include <windows.h>

#include <string>

// The 8-bit text in this process's code page, up to 4095 bytes.
std::string WindowText(HWND window);
// The text as the window holds it, up to 1023 UTF-16 code units.
std::wstring WindowTextW(HWND window);

#endif
