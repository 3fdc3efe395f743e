/*
 * EnumWindows hands each top-level window to a callback, which collects the matches in a
 * WindowSearch passed through its LPARAM. FindTopWindowOf sifts that list by class, visibility and
 * caption. Text is fetched with WM_GETTEXT under a time limit, so a hung window cannot block the
 * caller.
 */
#include "tests/support/window_text.h"

namespace {

struct WindowSearch {
  DWORD processId;
  DWORD threadId;
  std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM context) {
  WindowSearch* search = reinterpret_cast<WindowSearch*>(context);
  DWORD owner = 0;
  const DWORD thread = GetWindowThreadProcessId(window, &owner);
  if (owner == search->processId && (search->threadId == 0 || thread == search->threadId)) {
    search->found.push_back(window);
  }
  // FALSE would end the enumeration at this window.
  return TRUE;
}

}  // namespace

std::vector<HWND> TopWindowsOf(DWORD processId, DWORD threadId) {
  WindowSearch search = {processId, threadId, std::vector<HWND>()};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::string ClassOf(HWND window) {
  // A longer class name is cut to 63 characters.
  char name[64] = "";
  GetClassNameA(window, name, sizeof name);
  return name;
}

HWND FindTopWindowOf(DWORD processId, const char* className, const char* caption, bool visibleOnly) {
  for (HWND window : TopWindowsOf(processId)) {
    if (ClassOf(window) != className) continue;
    if (visibleOnly && !IsWindowVisible(window)) continue;
    // Tested last, since reading a caption can take up to 2 s.
    if (caption != NULL && WindowText(window) != caption) continue;
    return window;
  }
  return NULL;
}

std::string WindowText(HWND window) {
  char text[4096] = "";
  DWORD_PTR copied = 0;
  if (!SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000,
                           &copied)) {
    return std::string();
  }
  // The clamp keeps the length inside the buffer: a reply of 4096 or more gives 4095.
  return std::string(text, copied < sizeof text ? copied : sizeof text - 1);
}

std::wstring WindowTextW(HWND window) {
  wchar_t text[1024] = L"";
  DWORD_PTR copied = 0;
  // The size counts characters here, not bytes, so sizeof would overstate it.
  if (!SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, &copied)) {
    return std::wstring();
  }
  return std::wstring(text, copied < 1024 ? copied : 1023);
}
