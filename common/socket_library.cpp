#include "common/socket_library.h"

#include <winsock2.h>

// Version 2.0: the major version in the low byte. The start-up record is not looked at.
SocketLibrary::SocketLibrary() {
  WSADATA details;
  started = WSAStartup(MAKEWORD(2, 0), &details) == 0;
}

SocketLibrary::~SocketLibrary() {
  if (started) WSACleanup();
}
