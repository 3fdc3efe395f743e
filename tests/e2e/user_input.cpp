/*
 * Builds batches of INPUT records, injects them with SendInput and pauses so that the receiver can
 * react. A click goes through MovePointerTo first, because its button events carry no position and
 * land wherever the pointer is.
 */
#include "tests/e2e/user_input.h"

#include <vector>

namespace {

void Send(std::vector<INPUT>& inputs) {
  SendInput(static_cast<UINT>(inputs.size()), inputs.data(), sizeof(INPUT));
  // Lets the receiving program take the events before the next ones come.
  Sleep(60);
}

INPUT Key(WORD key, bool release) {
  INPUT input = {};
  input.type = INPUT_KEYBOARD;
  input.ki.wVk = key;
  input.ki.dwFlags = release ? KEYEVENTF_KEYUP : 0;
  return input;
}

INPUT Mouse(DWORD flags, LONG x = 0, LONG y = 0) {
  INPUT input = {};
  input.type = INPUT_MOUSE;
  input.mi.dx = x;
  input.mi.dy = y;
  input.mi.dwFlags = flags;
  return input;
}

// Absolute pointer positions are given on a 0..65535 scale across the primary screen.
LONG Normalised(LONG value, int extent) {
  // Half the divisor is added to round to the nearest step: on a screen 1024 pixels wide, 700
  // gives (700 * 65535 + 511) / 1023 = 44843.
  return extent > 1 ? (value * 65535 + (extent - 1) / 2) / (extent - 1) : 0;
}

}  // namespace

void MovePointerTo(POINT point) {
  std::vector<INPUT> inputs;
  inputs.push_back(Mouse(MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE, Normalised(point.x, GetSystemMetrics(SM_CXSCREEN)),
                         Normalised(point.y, GetSystemMetrics(SM_CYSCREEN))));
  Send(inputs);
}

void ClickAt(POINT point) {
  MovePointerTo(point);
  std::vector<INPUT> inputs;
  inputs.push_back(Mouse(MOUSEEVENTF_LEFTDOWN));
  inputs.push_back(Mouse(MOUSEEVENTF_LEFTUP));
  Send(inputs);
}

POINT CenterOf(const RECT& rect) {
  POINT point = {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
  return point;
}

POINT CenterOf(HWND window) {
  RECT rect = {0, 0, 0, 0};
  GetWindowRect(window, &rect);
  return CenterOf(rect);
}

void PressKey(WORD key, WORD heldKey) {
  std::vector<INPUT> inputs;
  // The held key goes down first and comes up last: Shift down, Home down, Home up, Shift up.
  if (heldKey != 0) inputs.push_back(Key(heldKey, false));
  inputs.push_back(Key(key, false));
  inputs.push_back(Key(key, true));
  if (heldKey != 0) inputs.push_back(Key(heldKey, true));
  Send(inputs);
}

void TypeText(const std::string& text) {
  for (unsigned char c : text) {
    INPUT down = {};
    down.type = INPUT_KEYBOARD;
    // With KEYEVENTF_UNICODE the character travels in wScan and wVk stays 0, so no keyboard layout
    // takes part.
    down.ki.wScan = c;  // the tests type ASCII, which is its own UTF-16 code
    down.ki.dwFlags = KEYEVENTF_UNICODE;
    INPUT up = down;
    up.ki.dwFlags = KEYEVENTF_UNICODE | KEYEVENTF_KEYUP;
    INPUT pair[2] = {down, up};
    SendInput(2, pair, sizeof(INPUT));
    Sleep(5);
  }
  Sleep(60);
}
