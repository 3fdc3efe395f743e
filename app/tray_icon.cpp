// The notification-area icon and its popup menu: the program's only permanent presence on screen.

#include <cstring>

#include "app/main_dialog_box.h"
#include "app/shell_text.h"
#include "res/resource.h"

void MainDialogBox::AddTrayIcon(HWND dialog) {
  popupMenu.Reset(LoadMenuA(instance, "POPUPMENU"));
  // A shared resource icon: the system owns it, so it is never destroyed.
  appIcon = LoadIconA(instance, "IDI_APP");

  std::memset(&trayIcon, 0, sizeof trayIcon);
  trayIcon.cbSize = sizeof trayIcon;
  trayIcon.hWnd = dialog;
  trayIcon.uID = 0;
  trayIcon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  trayIcon.uCallbackMessage = WM_TRAYNOTIFY;
  trayIcon.hIcon = appIcon;
  lstrcpyA(trayIcon.szTip, kTrayTip);

  AddIconToNotificationArea();
}

// The shell refuses the icon while the taskbar is not there yet (a start at logon) or is being
// restarted; the flag makes the following ticks try again.
void MainDialogBox::AddIconToNotificationArea() {
  isTrayIconAdded = Shell_NotifyIconA(NIM_ADD, &trayIcon) != FALSE;
}

// The shell may refuse an add while it holds the icon after all: it took an earlier add but
// answered no (a busy taskbar does), or kept the icon across a change. Adding again would then be
// refused at every tick for ever, while a modify of the same record finds the icon.
void MainDialogBox::RetryTrayIcon() {
  AddIconToNotificationArea();
  if (!isTrayIconAdded) isTrayIconAdded = Shell_NotifyIconA(NIM_MODIFY, &trayIcon) != FALSE;
}

void MainDialogBox::RemoveTrayIcon() {
  popupMenu.Reset();
  // The same record as at adding: the shell finds the icon by its window and identifier 0.
  Shell_NotifyIconA(NIM_DELETE, &trayIcon);
  isTrayIconAdded = false;
}

void MainDialogBox::OnTrayNotify(UINT mouseMessage, HWND dialog) {
  // Only a press opens the menu; releases, double clicks and movement over the icon do nothing.
  if (mouseMessage != WM_LBUTTONDOWN && mouseMessage != WM_RBUTTONDOWN) return;

  POINT cursor = {0, 0};
  GetCursorPos(&cursor);
  HMENU commands = GetSubMenu(popupMenu.Get(), 0);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(dialog);
  TrackPopupMenu(commands, TPM_RIGHTALIGN | TPM_BOTTOMALIGN, cursor.x, cursor.y, 0, dialog, NULL);
  // Without a message after the menu's loop, the next menu opened from the icon closes at once.
  PostMessageA(dialog, WM_NULL, 0, 0);
}
