// The dialog window: the program's only window, hidden until the tray menu shows it, and the
// receiver of every message the program gets (the timer, the tray icon, the menu commands).

#include <exception>
#include <vector>

#include "app/main_dialog_box.h"
#include "app/shell_text.h"
#include "res/resource.h"

bool MainDialogBox::CreateDialogWindow() {
  if (window != NULL) return false;
  // WM_INITDIALOG, and so OnInitDialog, runs inside this call, while `window` is still null.
  window = CreateDialogParamA(instance, MAKEINTRESOURCEA(IDD_MAIN), NULL, &MainDialogBox::DialogProc,
                              reinterpret_cast<LPARAM>(this));
  return window != NULL;
}

INT_PTR CALLBACK MainDialogBox::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_INITDIALOG) SetWindowLongPtrA(dialog, DWLP_USER, lParam);
  MainDialogBox* self = reinterpret_cast<MainDialogBox*>(GetWindowLongPtrA(dialog, DWLP_USER));
  // Messages before WM_INITDIALOG (WM_SETFONT among them) find no object yet.
  if (self == NULL) return FALSE;

  // An exception must not unwind through user32, which cannot pass it on. The message is then
  // given up, a line is left for a debugger, and the program carries on: the next tick or
  // command tries again. A box would be no better, as a failing tick would raise one a second.
  char failure[256];
  try {
    return self->HandleMessage(message, dialog, wParam, lParam);
  } catch (const std::exception& error) {
    FormatHandlerFailure(failure, sizeof failure, message, error.what());
  } catch (...) {
    FormatHandlerFailure(failure, sizeof failure, message, NULL);
  }
  OutputDebugStringA(failure);
  return FALSE;
}

INT_PTR MainDialogBox::HandleMessage(UINT message, HWND dialog, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(dialog);
    case WM_DESTROY:
      return OnDestroy(dialog);
    case WM_CLOSE:
      return OnClose();
    case WM_COMMAND:
      return OnCommand(LOWORD(wParam), dialog);
    case WM_TIMER:
      OnTimer();
      if (!isTrayIconAdded) RetryTrayIcon();
      // Not handled, so that the platform's default handling of the timer still takes place.
      return FALSE;
    case WM_TRAYNOTIFY:
      OnTrayNotify(static_cast<UINT>(lParam), dialog);
      return TRUE;
    case WM_ENDSESSION:
      // The user signs out or the system shuts down: the process may be ended as soon as this
      // returns, without WM_DESTROY, so the kept records are saved now.
      if (wParam != FALSE) KeepRecordsForNextStart();
      return TRUE;
    default:
      // A registered message has no fixed number, so it cannot be a case of its own.
      if (taskbarCreatedMessage != 0 && message == taskbarCreatedMessage) {
        // The message also comes when the taskbar only changed (a new DPI, for one) and the icon
        // is still there, which would refuse the add at every tick from then on: the old icon
        // goes first, whether or not it is still there.
        Shell_NotifyIconA(NIM_DELETE, &trayIcon);
        AddIconToNotificationArea();
        return TRUE;
      }
      return FALSE;
  }
}

BOOL MainDialogBox::OnInitDialog(HWND dialog) {
  LoadSettings();
  RestoreKeptRecords();
  SendDlgItemMessageA(dialog, IDC_OUTPUT_FILE, EM_LIMITTEXT, kSettingFieldLimit, 0);
  SendDlgItemMessageA(dialog, IDC_OUTPUT_URL, EM_LIMITTEXT, kSettingFieldLimit, 0);
  SetDlgItemTextA(dialog, IDC_OUTPUT_FILE, outputFilename.c_str());
  SetDlgItemTextA(dialog, IDC_OUTPUT_URL, outputHttpUrl.c_str());
  // Registered before the icon is added, so that no taskbar restart after the adding is missed.
  taskbarCreatedMessage = RegisterWindowMessageA("TaskbarCreated");
  AddTrayIcon(dialog);
  GetLocalTime(&lastTickTime);
  SetTimer(dialog, IDT_TICK, 1000, NULL);
  // TRUE lets the platform give the focus to the first tab stop, the OK button.
  return TRUE;
}

BOOL MainDialogBox::OnDestroy(HWND dialog) {
  PostQuitMessage(0);
  RemoveTrayIcon();
  KillTimer(dialog, IDT_TICK);
  // Exit, and so also the installer's update, which ends running copies by their Exit command.
  KeepRecordsForNextStart();
  return TRUE;
}

// Handled, so the platform does not turn the close box into a Cancel command: the window is only
// hidden, and the program goes on in the notification area.
BOOL MainDialogBox::OnClose() {
  Hide();
  return TRUE;
}

// Only the command number counts, so a command is the same from a button, the menu or a key.
BOOL MainDialogBox::OnCommand(WORD command, HWND dialog) {
  switch (command) {
    case IDOK: {
      ReadControls();
      const std::string problem = SaveSettings();
      if (problem.empty()) {
        Hide();
        break;
      }
      // The settings are in use already; the window stays, so that what could not be stored is
      // still in front of the user. Modal: the ticks go on through the box's own message loop.
      MessageBoxA(dialog, SaveFailureText(problem).c_str(), kErrorCaption, MB_OK | MB_ICONERROR);
      break;
    }
    case IDCANCEL:
      ResetControls();
      break;
    case IDM_EXIT:
      DestroyWindow(dialog);
      break;
    case IDM_ABOUT:
      // Modal; the timer's ticks still reach this window through the box's own message loop.
      MessageBoxA(dialog, kAboutText, kAboutCaption, MB_OK);
      break;
    case IDM_MONITOR_AND_SETTINGS:
      Show();
      break;
    default:
      break;
  }
  return TRUE;
}

namespace {

// The whole text of a field: the buffer is sized from the field's own length, which for 8-bit
// text may count more bytes than there are but never fewer, so that no double-byte character is
// ever cut in two. The bound only matters for a text that no user could type.
std::string ReadField(HWND dialog, int control) {
  int length = GetWindowTextLengthA(GetDlgItem(dialog, control));
  if (length <= 0) return std::string();
  if (length > kSettingFieldReadBytes) length = kSettingFieldReadBytes;
  std::vector<char> text(static_cast<std::size_t>(length) + 1);
  int copied = GetDlgItemTextA(dialog, control, text.data(), length + 1);
  return std::string(text.data(), copied > 0 ? static_cast<std::size_t>(copied) : 0);
}

}  // namespace

void MainDialogBox::ReadControls() {
  outputFilename = ReadField(window, IDC_OUTPUT_FILE);
  outputHttpUrl = ReadField(window, IDC_OUTPUT_URL);
}

void MainDialogBox::ResetControls() {
  SetDlgItemTextA(window, IDC_OUTPUT_FILE, outputFilename.c_str());
  SetDlgItemTextA(window, IDC_OUTPUT_URL, outputHttpUrl.c_str());
}
