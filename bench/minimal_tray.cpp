// The least a program of Dewlark's kind can be, for the benchmarks to measure it against: a hidden
// window, an icon in the notification area, a one-second timer whose ticks do nothing, and the
// message loop. It uses no C++ library, so its size is the static MinGW floor of a GUI program.
// WM_CLOSE ends it, removing the icon first.
//
// Words on its command line add the work that a program reading the meter on a schedule cannot
// do without, one piece at a time, so that each piece's share of the memory, the start-up and the
// idle time can be told from the share of the program that does it:
//   meter    loads USBMeter.dll (by the usual search), keeps it, and lists the meters once
//   clock    each tick reads the local time, as a schedule on the minute of the local time must
//   winsock  loads and starts the socket library, as a program that sends a report must
// The meter's and the socket's libraries are loaded by name, not imported, so that the variants
// that do not ask for them go without them.

#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>
#include <shellapi.h>

namespace {

const UINT kTrayMessage = WM_USER + 100;
const UINT_PTR kTimer = 1;
const char kClassName[] = "DewlarkBenchMinimalTray";
const LONG_PTR kReadClock = 1;

typedef BSTR(WINAPI* FindUsbProc)(LONG* cursor);
typedef UINT(WINAPI* SysStringLenProc)(BSTR text);
typedef void(WINAPI* SysFreeStringProc)(BSTR text);
typedef int(WINAPI* WsaStartupProc)(WORD version, WSADATA* data);

// A library's export given its real signature; the cast goes through void (*)(), the one function
// pointer type that stands for any other.
template <typename Proc>
Proc Export(HMODULE library, const char* name) {
  return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

// Whether `word` stands on the command line as a word of its own, separated by spaces.
bool HasWord(const char* line, const char* word) {
  const int length = lstrlenA(word);
  for (const char* at = line; *at != '\0';) {
    while (*at == ' ') ++at;
    const char* end = at;
    while (*end != '\0' && *end != ' ') ++end;
    if (end - at == length && CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, at, length, word, length) == CSTR_EQUAL) {
      return true;
    }
    at = end;
  }
  return false;
}

// Lists the meters as any program that reads them must, once, and hands each identifier back to
// the allocator it came from; the last, empty one too. False when the library cannot be used.
bool ListMeters() {
  HMODULE library = LoadLibraryA("USBMeter.dll");
  // The library's identifiers are BSTRs, so it brings oleaut32 with it.
  HMODULE strings = GetModuleHandleA("oleaut32.dll");
  if (library == NULL || strings == NULL) return false;
  FindUsbProc findUsb = Export<FindUsbProc>(library, "_FindUSB@4");
  SysStringLenProc length = Export<SysStringLenProc>(strings, "SysStringLen");
  SysFreeStringProc freeString = Export<SysFreeStringProc>(strings, "SysFreeString");
  if (findUsb == NULL || length == NULL || freeString == NULL) return false;
  LONG cursor = 0;
  int found = 0;
  for (;;) {
    BSTR id = findUsb(&cursor);
    const bool empty = length(id) == 0;
    freeString(id);
    if (empty) break;
    ++found;
  }
  return found > 0;
}

// The socket library stays loaded and started for the program's life, as Dewlark's does.
bool StartSockets() {
  HMODULE library = LoadLibraryA("ws2_32.dll");
  if (library == NULL) return false;
  WsaStartupProc startup = Export<WsaStartupProc>(library, "WSAStartup");
  WSADATA data;
  return startup != NULL && startup(0x0002, &data) == 0;
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER:
      if (GetWindowLongPtrA(window, GWLP_USERDATA) & kReadClock) {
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
  if (HasWord(arguments, "meter") && !ListMeters()) return -1;
  if (HasWord(arguments, "winsock") && !StartSockets()) return -1;
  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kClassName;
  if (RegisterClassA(&windowClass) == 0) return -1;
  HWND window = CreateWindowA(kClassName, "Minimal tray", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 200, 100,
                              NULL, NULL, instance, NULL);
  if (window == NULL) return -1;
  SetWindowLongPtrA(window, GWLP_USERDATA, HasWord(arguments, "clock") ? kReadClock : 0);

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
