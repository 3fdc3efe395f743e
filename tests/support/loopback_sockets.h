#ifndef DEWLARK_TESTS_SUPPORT_LOOPBACK_SOCKETS_H
#define DEWLARK_TESTS_SUPPORT_LOOPBACK_SOCKETS_H

// What the tests' servers on loopback addresses share: the address of port 80, a listener, and a
// listener that never completes a connection. Without GoogleTest, so that bench/ can use it.
// The socket library must be started (common/socket_library.h).

#include <winsock2.h>
#include <windows.h>

#include "common/unique_handle.h"

// Port 80 of a dotted address.
sockaddr_in Port80Of(const char* address);
bool SetNonBlocking(SOCKET s);
// A blocking listener on port 80 of `address`, with room for `backlog` waiting connections;
// INVALID_SOCKET when the address cannot be taken.
SOCKET ListenOn(const char* address, int backlog);
// Whether a socket error says that the other side reset or aborted the connection.
bool IsReset(int error);
// One select on `s`, for reading (or writing), with the failure set beside it, waiting at most
// `limitMs`: select's count (-1 for an error, 0 when the time ran out) and which set holds it.
struct SocketSelect {
  int count;
  bool ready;
  bool failed;
};
SocketSelect SelectOne(SOCKET s, bool forWriting, long limitMs);
// One such select, as a bounded exchange waits: true when `s` is ready within `limitMs` and has
// not failed.
bool WaitForSocket(SOCKET s, bool forWriting, long limitMs);
// Waits until `s` is ready for reading (or writing), or has failed, looking at `stop` every
// 50 ms so that a server being destroyed ends the wait soon; false when stopped or when
// `limitMs` (INFINITE for no limit) has passed.
bool WaitForSocketReady(SOCKET s, bool forWriting, HANDLE stop, DWORD limitMs);

// A listener on port 80 of one loopback address whose queue of waiting connections is full, so
// that the system drops the handshake of every further attempt: a server that never answers.
class StalledListener {
 public:
  explicit StalledListener(const char* address);
  StalledListener(const StalledListener&) = delete;
  StalledListener& operator=(const StalledListener&) = delete;

  // True when the listener is up and its queue has been filled.
  bool IsStalled() const { return stalled; }

 private:
  UniqueSocket listener;
  UniqueSocket filler;
  bool stalled;
};

#endif
