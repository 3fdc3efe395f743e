/*
 * Runs the real program as a child process on the test desktop and drives it from outside with
 * posted messages and key presses. The constructor starts it, and WaitForDialog then stores the
 * dialog handle that PressOnTrayIcon and ExitByCommand post to, so it has to come before them.
 * Window searches are limited to the child's process id and find nothing if the start failed. The
 * destructor tries an orderly exit before it kills the process.
 */
#include "tests/e2e/dewlark_app.h"

#include "tests/e2e/desktop.h"
#include "tests/e2e/user_input.h"
#include "tests/support/child_process.h"
#include "tests/support/window_text.h"
#include "tests/support/wait.h"

std::string DewlarkExePath() {
  return WindowsPathOf(DEWLARK_EXE_UNIX);
}

DewlarkApp::DewlarkApp(const std::string& libraryFolder) : dialog(NULL) {
  const std::string environment = EnvironmentWithPathFirst(libraryFolder);
  PROCESS_INFORMATION started;
  // The quotes keep a path with spaces together. After a failed start `process` stays invalid,
  // which IsStarted reports.
  if (StartChildProcess("\"" + DewlarkExePath() + "\"", &environment, currentFolder.Path(), TestDesktop::kName,
                        &started)) {
    process.Adopt(started);
  }
}

DewlarkApp::~DewlarkApp() {
  End();
}

bool DewlarkApp::IsRunning() const {
  // A wait of 0 ms only asks for the state: a process handle is signalled once the process has
  // ended, so a timeout means it still runs.
  return process.IsValid() && WaitForSingleObject(process.process.Get(), 0) == WAIT_TIMEOUT;
}

bool DewlarkApp::WaitForExit(DWORD timeoutMs, DWORD* exitCode) const {
  if (!process.IsValid() || WaitForSingleObject(process.process.Get(), timeoutMs) != WAIT_OBJECT_0) return false;
  return GetExitCodeProcess(process.process.Get(), exitCode) != FALSE;
}

std::vector<HWND> DewlarkApp::TopWindows() const {
  return process.IsValid() ? TopWindowsOf(process.id) : std::vector<HWND>();
}

std::vector<HWND> DewlarkApp::VisibleTopWindows() const {
  std::vector<HWND> visible;
  for (HWND window : TopWindows()) {
    if (IsWindowVisible(window)) visible.push_back(window);
  }
  return visible;
}

HWND DewlarkApp::FindTopWindow(const char* className, const char* caption, bool visibleOnly) const {
  return process.IsValid() ? FindTopWindowOf(process.id, className, caption, visibleOnly) : NULL;
}

HWND DewlarkApp::WaitForTopWindow(const char* className, const char* caption, bool visibleOnly, DWORD timeoutMs) const {
  HWND found = NULL;
  WaitUntil(timeoutMs, [&] { return (found = FindTopWindow(className, caption, visibleOnly)) != NULL; });
  return found;
}

HWND DewlarkApp::WaitForDialog(DWORD timeoutMs) {
  dialog = WaitForTopWindow(kDialogClass, kDialogCaption, false, timeoutMs);
  return dialog;
}

void DewlarkApp::PressOnTrayIcon(UINT buttonMessage) const {
  PostMessageA(dialog, kTrayNotifyMessage, 0, static_cast<LPARAM>(buttonMessage));
}

HWND DewlarkApp::WaitForMenu(DWORD timeoutMs) const {
  return WaitForTopWindow(kMenuClass, NULL, true, timeoutMs);
}

void DewlarkApp::ChooseMenuItem(int position) {
  // A menu just opened has no item selected, so the first Down lands on position 0 and position 2
  // takes three presses.
  for (int i = 0; i <= position; ++i) PressKey(VK_DOWN);
  PressKey(VK_RETURN);
}

bool DewlarkApp::ExitByCommand(DWORD* exitCode) {
  // Posting returns at once, so a program that is slow to handle the command is still bound by the
  // time limit below.
  PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(kExitCommand, 0), 0);
  return WaitForExit(10000, exitCode);
}

void DewlarkApp::End() {
  if (!IsRunning()) return;
  // A box or a menu left open by a failed case runs a modal loop that must end first.
  for (HWND window : VisibleTopWindows()) {
    std::string name = ClassOf(window);
    if (name == kMenuClass) PostMessageA(window, WM_KEYDOWN, VK_ESCAPE, 0);
    if (name == kDialogClass && window != dialog) PostMessageA(window, WM_COMMAND, MAKEWPARAM(IDOK, 0), 0);
  }
  // Posted messages are handled in the program's own time, and this pause lets the modal loops end
  // before Exit arrives.
  Sleep(200);
  // The handle is still null if the test ended before WaitForDialog found the window.
  if (dialog == NULL) dialog = FindTopWindow(kDialogClass, kDialogCaption, false);
  if (dialog != NULL) PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(kExitCommand, 0), 0);
  if (WaitForSingleObject(process.process.Get(), 5000) == WAIT_OBJECT_0) return;
  TerminateProcess(process.process.Get(), 1);
  WaitForSingleObject(process.process.Get(), 5000);
}

std::string ControlText(HWND dialog, int control) {
  return WindowText(GetDlgItem(dialog, control));
}

bool FindCloseBox(HWND window, POINT* point) {
  RECT rect;
  if (!GetWindowRect(window, &rect)) return false;
  // Along the middle of the caption bar, from the right edge inwards.
  const int y = rect.top + GetSystemMetrics(SM_CYFIXEDFRAME) + GetSystemMetrics(SM_CYCAPTION) / 2;
  int first = -1, last = -1;
  for (int x = rect.right - 1; x > rect.right - 80 && x > rect.left; --x) {
    DWORD_PTR hit = HTNOWHERE;
    SendMessageTimeoutA(window, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_ABORTIFHUNG, 2000, &hit);
    if (hit == HTCLOSE) {
      if (last < 0) last = x;
      first = x;
    } else if (last >= 0) {
      break;
    }
  }
  if (last < 0) return false;
  // The middle of the run of hits: with hits from x = 985 to 995, last is 995, first is 985 and
  // the point is 990.
  point->x = (first + last) / 2;
  point->y = y;
  return true;
}
