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
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return s;
  // A connection of a previous case may still linger on the same address and port.
  BOOL reuse = TRUE;
  setsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse), sizeof reuse);
  sockaddr_in where = Port80Of(address);
  if (bind(s, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 || listen(s, backlog) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

bool IsReset(int error) {
  return error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAENETRESET;
}

bool WaitForSocketReady(SOCKET s, bool forWriting, HANDLE stop, DWORD limitMs) {
  const long kSliceMs = 50;
  const ULONGLONG giveUp = limitMs == INFINITE ? ~0ULL : GetTickCount64() + limitMs;
  while (WaitForSingleObject(stop, 0) != WAIT_OBJECT_0 && GetTickCount64() < giveUp) {
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(s, &ready);
    fd_set failed;
    FD_ZERO(&failed);
    FD_SET(s, &failed);
    timeval slice = {0, kSliceMs * 1000};
    if (select(0, forWriting ? NULL : &ready, forWriting ? &ready : NULL, &failed, &slice) != 0) return true;
  }
  return false;
}

StalledListener::StalledListener(const char* address)
    : listener(ListenOn(address, 0)), filler(INVALID_SOCKET), stalled(false) {
  if (listener == INVALID_SOCKET) return;
  // With a backlog of 0 the queue holds one connection that is never accepted; it is made here
  // and waited for, so that the queue is full before the program tries.
  filler = socket(AF_INET, SOCK_STREAM, 0);
  if (filler == INVALID_SOCKET || !SetNonBlocking(filler)) return;
  sockaddr_in where = Port80Of(address);
  if (connect(filler, reinterpret_cast<const sockaddr*>(&where), sizeof where) == 0) {
    stalled = true;
    return;
  }
  if (WSAGetLastError() != WSAEWOULDBLOCK) return;
  fd_set done;
  FD_ZERO(&done);
  FD_SET(filler, &done);
  timeval limit = {5, 0};
  stalled = select(0, NULL, &done, NULL, &limit) == 1;
}

StalledListener::~StalledListener() {
  if (filler != INVALID_SOCKET) closesocket(filler);
  if (listener != INVALID_SOCKET) closesocket(listener);
}
