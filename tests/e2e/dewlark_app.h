#ifndef DEWLARK_TESTS_E2E_DEWLARK_APP_H
#define DEWLARK_TESTS_E2E_DEWLARK_APP_H

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/settings_key.h"
#include "tests/support/window_text.h"
#include "tests/support/test_files.h"
#include "tests/support/test_handles.h"

// The numbers and names by which the program meets the world. They are written out here rather
// than taken from the program's headers, so that a wrong number in the program fails a test.
const UINT kTrayNotifyMessage = 1124;  // WM_USER + 100
const WORD kExitCommand = 40003;
const WORD kAboutCommand = 40004;
const WORD kMonitorAndSettingsCommand = 40006;
const int kStatusControl = 1001;
const int kOutputFileControl = 1003;
const int kOutputUrlControl = 1004;
const char kDialogClass[] = "#32770";
const char kMenuClass[] = "#32768";
const char kDialogCaption[] = "USBRH Thermo-Hygrometer";

// The items of the tray menu, by position.
const int kMonitorAndSettingsItem = 0;
const int kAboutItem = 1;
const int kExitItem = 2;

// The Windows path of the dewlark.exe that the build made.
std::string DewlarkExePath();

// One run of the real dewlark.exe, started on the test desktop like a person starts it, and
// always ended by the time the object goes: by the program's own Exit command when it still
// answers, by TerminateProcess as a last resort.
class DewlarkApp {
 public:
  // `libraryFolder` (a Windows path) comes first on the program's PATH, so that the usual
  // library search finds the USBMeter.dll there, or none. The program's current folder is an
  // empty folder of its own. It inherits the test's environment, DEWLARK_SIM_CONFIG included.
  explicit DewlarkApp(const std::string& libraryFolder);
  ~DewlarkApp();

  bool IsStarted() const { return process.IsValid(); }
  DWORD ProcessId() const { return process.id; }
  // The program's one thread, which owns all its windows.
  DWORD ThreadId() const { return process.threadId; }
  bool IsRunning() const;
  // Waits at most `timeoutMs` for the program to end; then `exitCode` is what
  // GetExitCodeProcess reports (0xFFFFFFFF for -1).
  bool WaitForExit(DWORD timeoutMs, DWORD* exitCode) const;

  // The program's top-level windows on the test desktop, hidden ones included.
  std::vector<HWND> TopWindows() const;
  std::vector<HWND> VisibleTopWindows() const;
  // The first of its top-level windows with this class and caption; null matches any caption.
  HWND FindTopWindow(const char* className, const char* caption, bool visibleOnly) const;
  HWND WaitForTopWindow(const char* className, const char* caption, bool visibleOnly, DWORD timeoutMs) const;

  // The dialog window, hidden or shown, once the program has created it; null after the wait.
  HWND WaitForDialog(DWORD timeoutMs);
  HWND Dialog() const { return dialog; }

  // Posts the message that the notification area sends for a press of a button over the icon.
  void PressOnTrayIcon(UINT buttonMessage) const;
  // The open tray menu, once it is shown; null after the wait.
  HWND WaitForMenu(DWORD timeoutMs) const;
  // Chooses an item of the open menu with the keyboard, as a person can: Down to the item, Enter.
  static void ChooseMenuItem(int position);

  // Sends the Exit command and waits for the end.
  bool ExitByCommand(DWORD* exitCode);

 private:
  // Closes what a failed case may have left open, asks the program to exit, and kills it when
  // it does not.
  void End();

  TempFolder currentFolder;
  UniqueProcess process;
  HWND dialog;
};

// A control's text (tests/support/window_text.h).
std::string ControlText(HWND dialog, int control);

// The point of the caption bar's close box, found by asking the window what lies where, as the
// system does for a click; false when the window has none.
bool FindCloseBox(HWND window, POINT* point);

#endif
