#ifndef DEWLARK_TESTS_SUPPORT_WINDOW_TEXT_H
#define DEWLARK_TESTS_SUPPORT_WINDOW_TEXT_H

// Top-level windows found by their process, thread, class and caption, and a window's text, read
// by a message that the system carries across processes (the text of an edit field lives in the
// field, not in the window manager), and the same within this one. Without GoogleTest.

#include <windows.h>

#include <string>
#include <vector>

// The top-level windows of one process on this thread's desktop, hidden ones included, in the
// order of the screen from front to back; only those of `threadId` when it is not 0.
std::vector<HWND> TopWindowsOf(DWORD processId, DWORD threadId = 0);
std::string ClassOf(HWND window);
// The first of them with this class and caption (any caption when it is null), visible ones only
// when asked; null when there is none.
HWND FindTopWindowOf(DWORD processId, const char* className, const char* caption, bool visibleOnly);

// Empty when the window does not answer within 2 s.

// The 8-bit text in this process's code page, up to 4095 bytes.
std::string WindowText(HWND window);
// The text as the window holds it, up to 1023 UTF-16 code units.
std::wstring WindowTextW(HWND window);

#endif
