#include "tests/support/loopback_sockets.h"

#include <cstring>

sockaddr_in Port80Of(const char* address) {
  sockaddr_in where;
  std::memset(&where, 0, sizeof where);
  where.sin_family = AF_INET;
  where.sin_port = htons(80);
  where.sin_addr.s_addr = inet_addr(address);
  return where;
}

bool SetNonBlocking(SOCKET s) {
  u_long on = 1;
  return ioctlsocket(s, FIONBIO, &on) == 0;
}

SOCKET ListenOn(const char* address, int backlog) {
  UniqueSocket s(socket(AF_INET, SOCK_STREAM, 0));
  if (!s.IsValid()) return INVALID_SOCKET;
  // A connection of a previous case may still linger on the same address and port.
  BOOL reuse = TRUE;
  setsockopt(s.Get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
  sockaddr_in where = Port80Of(address);
  if (bind(s.Get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || listen(s.Get(), backlog) != 0) {
    return INVALID_SOCKET;
  }
  return s.Release();
}

bool IsReset(int error) {
  return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENETRESET;
}

SocketSelect SelectOne(SOCKET s, bool forWriting, long limitMs) {
  fd_set ready;
  FD_ZERO(&ready);
  FD_SET(s, &ready);
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(s, &failed);
  timeval limit = {limitMs / 1000, (limitMs % 1000) * 1000};
  SocketSelect selected;
  selected.count = select(0, forWriting ? NULL : &ready, forWriting ? &ready : NULL, &failed, &limit);
  selected.ready = selected.count > 0 && FD_ISSET(s, &ready);
  selected.failed = selected.count > 0 && FD_ISSET(s, &failed);
  return selected;
}

bool WaitForSocket(SOCKET s, bool forWriting, long limitMs) {
  const SocketSelect selected = SelectOne(s, forWriting, limitMs);
  return selected.count > 0 && selected.ready && !selected.failed;
}

bool WaitForSocketReady(SOCKET s, bool forWriting, HANDLE stop, DWORD limitMs) {
  const long kSliceMs = 50;
  const ULONGLONG giveUp = limitMs == INFINITE ? ~0ULL : GetTickCount64() + limitMs;
  while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0 && GetTickCount64() < giveUp) {
    // A failure or an error ends the wait too: the caller's next call says which.
    if (SelectOne(s, forWriting, kSliceMs).count != 0) return true;
  }
  return false;
}

StalledListener::StalledListener(const char* address) : listener(ListenOn(address, 0)), stalled(false) {
  if (!listener.IsValid()) return;
  // With a backlog of 0 the queue holds one connection that is never accepted; it is made here
  // and waited for, so that the queue is full before the program tries.
  filler.Reset(socket(AF_INET, SOCK_STREAM, 0));
  if (!filler.IsValid() || !SetNonBlocking(filler.Get())) return;
  sockaddr_in where = Port80Of(address);
  if (connect(filler.Get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0) {
    stalled = true;
    return;
  }
  if (WSAGetLastError() != WSAEWOULDBLOCK) return;
  fd_set done;
  FD_ZERO(&done);
  FD_SET(filler.Get(), &done);
  timeval limit = {5, 0};
  stalled = select(0, NULL, &done, NULL, &limit) == 1;
}
