#include "app/main_dialog_box.h"

// Every other member starts from its initialiser where it is declared.
MainDialogBox::MainDialogBox(HINSTANCE instance, const DeviceList& devices) : instance(instance), devices(&devices) {}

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
