#include "system/free_bind.h"

#include <winsock2.h>

#include <system_error>

namespace station {

std::string PrepareListener(NativeSocket socket) {
  BOOL on = TRUE;
  if (setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on),
                 sizeof on) != 0) {
    return std::error_code(WSAGetLastError(), std::system_category()).message();
  }
  return {};
}

}  // namespace station
