#include "tests/report/winsock_recorder.h"

#include <mutex>

namespace {

typedef SOCKET(WSAAPI* SocketFunction)(int, int, int);
typedef hostent*(WSAAPI* LookupFunction)(const char*);
typedef int(WSAAPI* ConnectFunction)(SOCKET, const sockaddr*, int);

// Shared with the replacement functions, which Winsock's callers reach with no context.
struct RecorderState {
  std::mutex mutex;
  DWORD watchedThread = 0;
  std::vector<std::string> lookups;
  std::vector<std::string> connects;
  int sockets = 0;
  SocketFunction realSocket = NULL;
  LookupFunction realLookup = NULL;
  ConnectFunction realConnect = NULL;
};

RecorderState& State() {
  static RecorderState state;
  return state;
}

bool IsWatched(RecorderState& state) {
  return GetCurrentThreadId() == state.watchedThread;
}

SOCKET WSAAPI RecordedSocket(int family, int type, int protocol) {
  RecorderState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (IsWatched(state)) ++state.sockets;
  }
  return state.realSocket(family, type, protocol);
}

hostent* WSAAPI RecordedLookup(const char* name) {
  RecorderState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (IsWatched(state)) state.lookups.push_back(name != NULL ? name : "(null)");
  }
  return state.realLookup(name);
}

int WSAAPI RecordedConnect(SOCKET s, const sockaddr* name, int length) {
  RecorderState& state = State();
  bool loopback = false;
  std::string dotted = "(not IPv4)";
  if (name != NULL && length >= static_cast<int>(sizeof(sockaddr_in)) && name->sa_family == AF_INET) {
    const sockaddr_in* target = reinterpret_cast<const sockaddr_in*>(name);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&target->sin_addr);
    dotted = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
             std::to_string(bytes[3]);
    loopback = bytes[0] == 127;
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (IsWatched(state)) state.connects.push_back(dotted);
  }
  if (!loopback) {
    WSASetLastError(WSAENETUNREACH);
    return SOCKET_ERROR;
  }
  return state.realConnect(s, name, length);
}

// Points this program's import slot for `original` at `replacement`. False when the program
// does not import it.
bool ReplaceImport(FARPROC original, FARPROC replacement) {
  BYTE* base = reinterpret_cast<BYTE*>(GetModuleHandleA(NULL));
  const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const IMAGE_NT_HEADERS* headers = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_DATA_DIRECTORY& imports = headers->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (imports.VirtualAddress == 0) return false;
  bool replaced = false;
  const IMAGE_IMPORT_DESCRIPTOR* library =
      reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + imports.VirtualAddress);
  for (; library->Name != 0; ++library) {
    IMAGE_THUNK_DATA* slot = reinterpret_cast<IMAGE_THUNK_DATA*>(base + library->FirstThunk);
    for (; slot->u1.Function != 0; ++slot) {
      if (slot->u1.Function != reinterpret_cast<ULONG_PTR>(original)) continue;
      DWORD oldProtection = 0;
      if (!VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, PAGE_READWRITE, &oldProtection)) continue;
      slot->u1.Function = reinterpret_cast<ULONG_PTR>(replacement);
      VirtualProtect(&slot->u1.Function, sizeof slot->u1.Function, oldProtection, &oldProtection);
      replaced = true;
    }
  }
  return replaced;
}

}  // namespace

WinsockRecorder& WinsockRecorder::Instance() {
  static WinsockRecorder recorder;
  return recorder;
}

WinsockRecorder::WinsockRecorder() : installed(false) {
  HMODULE winsock = GetModuleHandleA("ws2_32.dll");
  if (winsock == NULL) return;
  RecorderState& state = State();
  FARPROC realSocket = GetProcAddress(winsock, "socket");
  FARPROC realLookup = GetProcAddress(winsock, "gethostbyname");
  FARPROC realConnect = GetProcAddress(winsock, "connect");
  if (realSocket == NULL || realLookup == NULL || realConnect == NULL) return;
  state.realSocket = reinterpret_cast<SocketFunction>(realSocket);
  state.realLookup = reinterpret_cast<LookupFunction>(realLookup);
  state.realConnect = reinterpret_cast<ConnectFunction>(realConnect);
  // All three must be caught, or a test would read silence as "no call".
  bool socketReplaced = ReplaceImport(realSocket, reinterpret_cast<FARPROC>(&RecordedSocket));
  bool lookupReplaced = ReplaceImport(realLookup, reinterpret_cast<FARPROC>(&RecordedLookup));
  bool connectReplaced = ReplaceImport(realConnect, reinterpret_cast<FARPROC>(&RecordedConnect));
  installed = socketReplaced && lookupReplaced && connectReplaced;
}

void WinsockRecorder::Watch(DWORD threadId) {
  RecorderState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.watchedThread = threadId;
  state.lookups.clear();
  state.connects.clear();
  state.sockets = 0;
}

std::vector<std::string> WinsockRecorder::Lookups() const {
  RecorderState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.lookups;
}

std::vector<std::string> WinsockRecorder::ConnectAttempts() const {
  RecorderState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.connects;
}

int WinsockRecorder::SocketsCreated() const {
  RecorderState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.sockets;
}
