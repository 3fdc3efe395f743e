#include "app/main_dialog_box.h"

// Every other member starts from its initialiser where it is declared.
MainDialogBox::MainDialogBox(HINSTANCE instance, const DeviceList& devices) : instance(instance), devices(&devices) {}

// The members go in reverse order of declaration. The popup menu's owner destroys the menu only
// if OnDestroy has not (a window that was never destroyed); the window, the tray icon and the
// timer are not touched here.
MainDialogBox::~MainDialogBox() {}

// The flag changes before the call, so that a second Show or Hide makes no call at all.
void MainDialogBox::Show() {
  if (isShown) return;
  isShown = true;
  ShowWindow(window, SW_SHOW);
}

void MainDialogBox::Hide() {
  if (!isShown) return;
  isShown = false;
  ShowWindow(window, SW_HIDE);
}
