#include "tests/support/window_text.h"

std::string WindowText(HWND window) {
  char text[4096] = "";
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                           &copied)) {
    return std::string();
  }
  return std::string(text, copied < sizeof text ? copied : sizeof text - 1);
}

std::wstring WindowTextW(HWND window) {
  wchar_t text[1024] = L"";
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &copied)) {
    return std::wstring();
  }
  return std::wstring(text, copied < 1024 ? copied : 1023);
}
