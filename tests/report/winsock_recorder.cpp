/*
 * Redirects the program's imports of four Winsock functions to versions that note what the watched
 * thread does and then forward to the real functions. The WinsockRecorder constructor installs the
 * patches and keeps the real addresses in one RecorderState, which the replacements and the query
 * methods share under its mutex. A test takes Instance(), checks IsInstalled(), calls Watch() with
 * a thread id and then reads copies of the notes.
 */
#include "tests/report/winsock_recorder.h"

#include <memory>
#include <mutex>

#include "tests/support/import_patch.h"

namespace {

typedef SOCKET(WSAAPI* SocketFunction)(int, int, int);
typedef hostent*(WSAAPI* LookupFunction)(const char*);
typedef int(WSAAPI* ConnectFunction)(SOCKET, const sockaddr*, int);
typedef int(WSAAPI* ReceiveFunction)(SOCKET, char*, int, int);

// Shared with the replacement functions, which Winsock's callers reach with no context.
struct RecorderState {
  // Covers watchedThread, both lists and both counters, which the calling threads and the test's
  // own thread may touch at once.
  std::mutex mutex;
  // No thread has the id 0, so nothing is noted before the first Watch.
  DWORD watchedThread = 0;
  std::vector<std::string> lookups;
  std::vector<std::string> connects;
  int sockets = 0;
  std::size_t received = 0;
  // The replacements must forward through these pointers: a plain call to socket from this program
  // would go through the patched import table and come straight back here.
  SocketFunction realSocket = NULL;
  LookupFunction realLookup = NULL;
  ConnectFunction realConnect = NULL;
  ReceiveFunction realReceive = NULL;
  // In place for the rest of the program's run.
  std::unique_ptr<ImportPatch> patches[4];
};

RecorderState& State() {
  static RecorderState state;
  return state;
}

// The caller holds the mutex, because Watch may change the id from another thread.
bool IsWatched(RecorderState& state) {
  return GetCurrentThreadId() == state.watchedThread;
}

SOCKET WSAAPI RecordedSocket(int family, int type, int protocol) {
  RecorderState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // Counted before the real call, so a socket that Winsock fails to create counts too. The lock
    // ends with the block and is not held during the call into Winsock.
    if (IsWatched(state)) ++state.sockets;
  }
  return state.realSocket(family, type, protocol);
}

hostent* WSAAPI RecordedLookup(const char* name) {
  RecorderState& state = State();
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // A std::string cannot be built from a null pointer, so a null name is noted as a text of its
    // own; the real function still gets the null.
    if (IsWatched(state)) state.lookups.push_back(name != NULL ? name : "(null)");
  }
  return state.realLookup(name);
}

int WSAAPI RecordedConnect(SOCKET s, const sockaddr* name, int length) {
  RecorderState& state = State();
  bool loopback = false;
  std::string dotted = "(not IPv4)";
  // Length and family are checked before the cast. A null, short or IPv6 address keeps the "(not
  // IPv4)" text and counts as outside the loopback range, so it is refused below.
  if (name != NULL && length >= static_cast<int>(sizeof(sockaddr_in)) && name->sa_family == AF_INET) {
    const sockaddr_in* target = reinterpret_cast<const sockaddr_in*>(name);
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&target->sin_addr);
    dotted = std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." + std::to_string(bytes[2]) + "." +
             std::to_string(bytes[3]);
    loopback = bytes[0] == 127;
  }
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    // Noted ahead of the refusal, so that a test also sees the attempts that were stopped here.
    if (IsWatched(state)) state.connects.push_back(dotted);
  }
  if (!loopback) {
    // Set right before the return, so that the caller's WSAGetLastError finds this code as it
    // would after a real failure.
    WSASetLastError(WSAENETUNREACH);
    return SOCKET_ERROR;
  }
  return state.realConnect(s, name, length);
}

int WSAAPI RecordedReceive(SOCKET s, char* buffer, int length, int flags) {
  RecorderState& state = State();
  const int got = state.realReceive(s, buffer, length, flags);
  // Zero (the peer closed) and negative results (an error) add nothing. They also skip the lock,
  // which leaves the error code of a failed recv as Winsock set it.
  if (got > 0) {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (IsWatched(state)) state.received += static_cast<std::size_t>(got);
  }
  return got;
}

}  // namespace

WinsockRecorder& WinsockRecorder::Instance() {
  static WinsockRecorder recorder;
  return recorder;
}

WinsockRecorder::WinsockRecorder() : installed(false) {
  RecorderState& state = State();
  state.patches[0].reset(new ImportPatch("ws2_32.dll", "socket", ImportReplacement(&RecordedSocket)));
  state.patches[1].reset(new ImportPatch("ws2_32.dll", "gethostbyname", ImportReplacement(&RecordedLookup)));
  state.patches[2].reset(new ImportPatch("ws2_32.dll", "connect", ImportReplacement(&RecordedConnect)));
  state.realSocket = state.patches[0]->Original<SocketFunction>();
  state.realLookup = state.patches[1]->Original<LookupFunction>();
  state.patches[3].reset(new ImportPatch("ws2_32.dll", "recv", ImportReplacement(&RecordedReceive)));
  state.realConnect = state.patches[2]->Original<ConnectFunction>();
  state.realReceive = state.patches[3]->Original<ReceiveFunction>();
  // All must be caught, or a test would read silence as "no call".
  installed = true;
  for (const std::unique_ptr<ImportPatch>& patch : state.patches) installed = installed && patch->Applied();
}

// The id and the notes change under one lock, so a call on another thread is noted either wholly
// before the reset or wholly after it.
void WinsockRecorder::Watch(DWORD threadId) {
  RecorderState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.watchedThread = threadId;
  state.lookups.clear();
  state.connects.clear();
  state.sockets = 0;
  state.received = 0;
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

std::size_t WinsockRecorder::BytesReceived() const {
  RecorderState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.received;
}
