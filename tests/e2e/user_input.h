#ifndef DEWLARK_TESTS_E2E_USER_INPUT_H
#define DEWLARK_TESTS_E2E_USER_INPUT_H

#include <windows.h>

#include <string>

// Input as a person makes it: SendInput puts mouse and key events into the system's input
// stream, where they reach whichever window is under the pointer or has the keyboard focus,
// exactly like events from a real mouse and keyboard.

// Moves the pointer to a point of the screen.
void MovePointerTo(POINT point);
// Moves the pointer there and presses and releases the left button.
void ClickAt(POINT point);
// The middle of a window, in screen coordinates.
POINT CenterOf(HWND window);
POINT CenterOf(const RECT& rect);

// Presses and releases one key, optionally while holding another (VK_SHIFT, VK_CONTROL).
void PressKey(WORD key, WORD heldKey = 0);
// Types text character by character, whatever the keyboard layout.
void TypeText(const std::string& text);

#endif
