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
//   minute   (with the three above) the first tick of each local minute does the minute's work
//            with its bare calls: two readings, a record appended to minimal.csv in the current
//            folder, a report to 127.0.0.1:80 exchanged non-blocking with bounded waits
// The meter's and the socket's libraries are loaded by name, not imported, so that the variants
// that do not ask for them go without them.

#include <winsock2.h>
#include <windows.h>
#include <oleauto.h>
#include <shellapi.h>

#include <stdio.h>

namespace {

const UINT kTrayMessage = WM_USER + 100;
const UINT_PTR kTimer = 1;
const char kClassName[] = "DewlarkBenchMinimalTray";
const char kLogName[] = "minimal.csv";
const char kReportPath[] = "/bench/minimal";
const long kWaitLimitMs = 5000;

typedef BSTR(WINAPI* FindUsbProc)(LONG* cursor);
typedef LONG(WINAPI* GetTempHumidTrueProc)(BSTR id, double* temperature, double* humidity);
typedef UINT(WINAPI* SysStringLenProc)(BSTR text);
typedef void(WINAPI* SysFreeStringProc)(BSTR text);
typedef int(WINAPI* WsaStartupProc)(WORD version, WSADATA* data);
typedef SOCKET(WINAPI* SocketProc)(int family, int type, int protocol);
typedef int(WINAPI* IoctlSocketProc)(SOCKET s, long command, u_long* argument);
typedef int(WINAPI* ConnectProc)(SOCKET s, const sockaddr* address, int length);
typedef int(WINAPI* SelectProc)(int count, fd_set* readable, fd_set* writable, fd_set* failed, const timeval* limit);
typedef int(WINAPI* SendProc)(SOCKET s, const char* bytes, int length, int flags);
typedef int(WINAPI* RecvProc)(SOCKET s, char* bytes, int length, int flags);
typedef int(WINAPI* CloseSocketProc)(SOCKET s);
typedef int(WINAPI* LastErrorProc)();

// A library's export given its real signature; the cast goes through void (*)(), the one function
// pointer type that stands for any other.
template <typename Proc>
Proc Export(HMODULE library, const char* name) {
  return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

// What the window's ticks need; it lives on WinMain's stack for the whole message loop, and the
// window finds it in its user data.
struct Program {
  bool readClock;
  bool doMinute;
  WORD lastMinute;
  BSTR meter;  // the first meter listed, kept for the readings
  GetTempHumidTrueProc read;
  SocketProc socketCall;
  IoctlSocketProc ioctlCall;
  ConnectProc connectCall;
  SelectProc selectCall;
  SendProc sendCall;
  RecvProc recvCall;
  CloseSocketProc closeCall;
  LastErrorProc lastError;
};

// Whether `word` stands on the command line as a word of its own, separated by spaces.
bool HasWord(const char* line, const char* word) {
  const int length = lstrlenA(word);
  for (const char* at = line; *at != '\0';) {
    while (*at == ' ') ++at;
    const char* end = at;
    while (*end != '\0' && *end != ' ') ++end;
    if (end - at == length &&
        CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, at, length, word, length) == CSTR_EQUAL) {
      return true;
    }
    at = end;
  }
  return false;
}

// Lists the meters as any program that reads them must, once, keeping the first identifier and
// handing every other back to the allocator it came from. False when the library cannot be used.
bool ListMeters(Program& program) {
  HMODULE library = LoadLibraryA("USBMeter.dll");
  // The library's identifiers are BSTRs, so it brings oleaut32 with it.
  HMODULE strings = GetModuleHandleA("oleaut32.dll");
  if (library == NULL || strings == NULL) return false;
  FindUsbProc findUsb = Export<FindUsbProc>(library, "_FindUSB@4");
  program.read = Export<GetTempHumidTrueProc>(library, "_GetTempHumidTrue@12");
  SysStringLenProc length = Export<SysStringLenProc>(strings, "SysStringLen");
  SysFreeStringProc freeString = Export<SysFreeStringProc>(strings, "SysFreeString");
  if (findUsb == NULL || program.read == NULL || length == NULL || freeString == NULL) return false;
  LONG cursor = 0;
  for (;;) {
    BSTR id = findUsb(&cursor);
    if (length(id) == 0) {
      freeString(id);
      break;
    }
    if (program.meter == NULL) {
      program.meter = id;
    } else {
      freeString(id);
    }
  }
  return program.meter != NULL;
}

// The socket library stays loaded and started for the program's life, as Dewlark's does.
bool StartSockets(Program& program) {
  HMODULE library = LoadLibraryA("ws2_32.dll");
  if (library == NULL) return false;
  WsaStartupProc startup = Export<WsaStartupProc>(library, "WSAStartup");
  program.socketCall = Export<SocketProc>(library, "socket");
  program.ioctlCall = Export<IoctlSocketProc>(library, "ioctlsocket");
  program.connectCall = Export<ConnectProc>(library, "connect");
  program.selectCall = Export<SelectProc>(library, "select");
  program.sendCall = Export<SendProc>(library, "send");
  program.recvCall = Export<RecvProc>(library, "recv");
  program.closeCall = Export<CloseSocketProc>(library, "closesocket");
  program.lastError = Export<LastErrorProc>(library, "WSAGetLastError");
  if (startup == NULL || program.socketCall == NULL || program.ioctlCall == NULL || program.connectCall == NULL ||
      program.selectCall == NULL || program.sendCall == NULL || program.recvCall == NULL || program.closeCall == NULL ||
      program.lastError == NULL) {
    return false;
  }
  WSADATA data;
  return startup(0x0002, &data) == 0;
}

// One select on one socket with the failure set beside it; true when it is ready. After select a
// set holds only the sockets that are ready, so its count says it. Written here and not taken from
// the tests' support: this baseline links nothing of the project, and reaches Winsock only through
// the entry points it looked up.
bool WaitForSocket(const Program& program, SOCKET s, bool forWriting) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(s, &ready);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(s, &failed);
  timeval limit = {kWaitLimitMs / 1000, (kWaitLimitMs % 1000) * 1000};
  return program.selectCall(0, forWriting ? NULL : &ready, forWriting ? &ready : NULL, &failed, &limit) > 0 &&
         ready.fd_count == 1 && failed.fd_count == 0;
}

// The report's exchange with the fewest calls that keep every wait bounded.
void Report(const Program& program, const char* request, int length) {
  SOCKET s = program.socketCall(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return;
  u_long nonBlocking = 1;
  sockaddr_in server = {};
  server.sin_family = AF_INET;
  server.sin_port = static_cast<u_short>((80 >> 8) | ((80 & 0xFF) << 8));  // network order
  server.sin_addr.s_addr = 0x0100007F;                                     // 127.0.0.1, network order
  if (program.ioctlCall(s, FIONBIO, &nonBlocking) == 0 &&
      (program.connectCall(s, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 ||
       (program.lastError() == WSAEWOULDBLOCK && WaitForSocket(program, s, true))) &&
      program.sendCall(s, request, length, 0) == length) {
    char reply[128];
    bool mustWait = true;
    for (;;) {
      if (mustWait && !WaitForSocket(program, s, false)) break;
      int received = program.recvCall(s, reply, sizeof reply, 0);
      if (received > 0) {
        mustWait = false;
        continue;
      }
      if (received == 0 || program.lastError() != WSAEWOULDBLOCK) break;
      mustWait = true;
    }
  }
  program.closeCall(s);
}

// The minute's work with its bare calls: a reading, the record appended, a reading, the report.
void DoMinute(const Program& program, const SYSTEMTIME& now) {
  double temperature = 0.0;
  double humidity = 0.0;
  program.read(program.meter, &temperature, &humidity);
  // The C runtime's own _snprintf: the standard name would link MinGW's printf into the program,
  // and its size is meant to be the floor. The text always fits; a negative length would say not.
  char text[256];
  int length = _snprintf(text, sizeof text, "%04d/%02d/%02d %02d:%02d:%02d,%lf,%lf\r\n", now.wYear, now.wMonth,
                         now.wDay, now.wHour, now.wMinute, now.wSecond, temperature, humidity);
  if (length < 0) return;
  HANDLE file = CreateFileA(kLogName, GENERIC_WRITE, FILE_SHARE_READ, NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file != INVALID_HANDLE_VALUE) {
    SetFilePointer(file, 0, NULL, FILE_END);
    DWORD written = 0;
    WriteFile(file, text, static_cast<DWORD>(length), &written, NULL);
    CloseHandle(file);
  }
  program.read(program.meter, &temperature, &humidity);
  length =
      _snprintf(text, sizeof text, "GET %s?temp=%lf&humid=%lf HTTP/1.0\r\n\r\n", kReportPath, temperature, humidity);
  if (length > 0) Report(program, text, length);
}

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_TIMER: {
      Program* program = reinterpret_cast<Program*>(GetWindowLongPtrA(window, GWLP_USERDATA));
      if (program != NULL && program->readClock) {
        SYSTEMTIME now;
        GetLocalTime(&now);
        if (program->doMinute && now.wMinute != program->lastMinute) DoMinute(*program, now);
        program->lastMinute = now.wMinute;
      }
      return 0;
    }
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
  Program program = {};
  if (HasWord(arguments, "meter") && !ListMeters(program)) return -1;
  if (HasWord(arguments, "winsock") && !StartSockets(program)) return -1;
  program.readClock = HasWord(arguments, "clock");
  program.doMinute = HasWord(arguments, "minute");
  if (program.doMinute && (!program.readClock || program.meter == NULL || program.socketCall == NULL)) return -1;
  SYSTEMTIME start;
  GetLocalTime(&start);
  // Like Dewlark, the minute it starts in is not a new minute.
  program.lastMinute = start.wMinute;

  WNDCLASSA windowClass = {};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = instance;
  windowClass.lpszClassName = kClassName;
  if (RegisterClassA(&windowClass) == 0) return -1;
  HWND window = CreateWindowA(kClassName, "Minimal tray", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 200, 100,
                              NULL, NULL, instance, NULL);
  if (window == NULL) return -1;
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&program));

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
