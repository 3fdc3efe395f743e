// The least a program of Dewlark's kind can be, for the benchmarks to measure it against: a hidden
// window, an icon in the notification area, a one-second timer whose ticks do nothing, and the
// message loop. It uses no C++ library, so its size is the static MinGW floor of a GUI program.
// WM_CLOSE ends it, removing the icon first.
//
// Started with the argument "meter" it first loads USBMeter.dll (by the usual search) and keeps
// it, as any program that reads the meter must: that tells the library's share of the memory and
// of the start-up from the share of the program that uses it. With "clock" each tick reads the
// local time, as a schedule on the minute of the local time must, and does nothing else.

#include <windows.h>
#include <shellapi.h>

namespace {

const UINT kTrayMessage = WM_USER + 100;
const UINT_PTR kTimer = 1;
const char kClassName[] = "DewlarkBenchMinimalTray";

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (GetWindowLongPtrA(window, GWLP_USERDATA) != 0) {
        SYSTEMTIME now;
        GetLocalTime(&now);
      }
      return 0;
    case WM_DESTROY: {
      NOTIFYICONDATAA icon = {};
      icon.cbSize = sizeof icon;
      icon.hWnd = window;
      Shell_NotifyIconA(NIM_DELETE, &icon);
      KillTimer(window, kTimer);
      PostQuitMessage(0);
      return 0;
    }
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR arguments, int) {
  if (lstrcmpiA(arguments, "meter") == 0 && LoadLibraryA("USBMeter.dll") == NULL) return -1;
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kClassName;
  if (RegisterClassA(&windowClass) == 0) return -1;
  HWND window = CreateWindowA(kClassName, "Minimal tray", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 200, 100,
                              NULL, NULL, instance, NULL);
  if (window == NULL) return -1;
  SetWindowLongPtrA(window, GWLP_USERDATA, lstrcmpiA(arguments, "clock") == 0 ? 1 : 0);

  NOTIFYICONDATAA icon = {};
  icon.cbSize = sizeof icon;
  icon.hWnd = window;
  icon.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  icon.uCallbackMessage = kTrayMessage;
  icon.hIcon = LoadIconA(NULL, MAKEINTRESOURCEA(32512));  // IDI_APPLICATION
  lstrcpyA(icon.szTip, "Minimal tray");
  Shell_NotifyIconA(NIM_ADD, &icon);
  SetTimer(window, kTimer, 1000, NULL);

  MSG message;
  while (GetMessageA(&message, NULL, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return 0;
}
