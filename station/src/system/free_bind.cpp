#include "system/free_bind.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <system_error>

namespace station {

std::string PrepareListener(NativeSocket socket) {
  int on = 1;
  // Linux reads IP_FREEBIND at the IP level for IPv6 sockets as well.
  if (setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      setsockopt(socket, IPPROTO_IP, IP_FREEBIND, &on, sizeof on) != 0) {
    return std::error_code(errno, std::system_category()).message();
  }
  return {};
}

}  // namespace station
