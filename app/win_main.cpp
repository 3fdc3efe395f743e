// The program's entry: start-up in a fixed order, the one message loop, teardown in reverse.

#include "app/main_dialog_box.h"
#include "common/error_box.h"
#include "common/socket_library.h"
#include "meter/device_list.h"
#include "meter/meter_library.h"

namespace {

const int kStartupFailed = -1;

}  // namespace

// Only the instance handle is used: the program takes no options, and the window stays hidden
// whatever show state it was started with.
int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // It has shown its own message when it fails.
  if (!LoadMeterLibrary()) return kStartupFailed;

  // Declared before the object, so that it is released after it: the object refers to it.
  DeviceList devices;
  EnumerateDevices(devices);
  if (devices.empty()) {
    ShowStartupError("No USB meter device found.");
    return kStartupFailed;
  }

  SocketLibrary sockets;
  if (!sockets.IsStarted()) {
    ShowStartupError("WSAStartup failed.");
    return kStartupFailed;
  }

  // Everything goes in reverse order of its making, on every way out: the object, then the socket
  // library, then the device list.
  MainDialogBox dialogBox(instance, devices);
  if (!dialogBox.CreateDialogWindow()) return kStartupFailed;

  // The dialog manager sees every message first: Enter, Esc and Tab work in the window. A result
  // of -1 is an error, not a message, and ends the loop as the quit message does.
  HWND dialog = dialogBox.Window();
  MSG message = {};
  while (GetMessageA(&message, NULL, 0, 0) > 0) {
    if (!IsDialogMessageA(dialog, &message)) {
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
  }
  return static_cast<int>(message.wParam);
}
