#include "app/main_dialog_box.h"

MainDialogBox::MainDialogBox(HINSTANCE instance, const DeviceList& devices)
    : instance(instance), devices(&devices), window(NULL), popupMenu(NULL), appIcon(NULL), isShown(false) {}

// The members go in reverse order of declaration, so outputHttpUrl is released before
// outputFilename. Nothing of the window's lifetime (window, menu, icon, timer) is touched here:
// OnDestroy has released those, or the window was never made.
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
