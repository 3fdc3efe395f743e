#pragma once
// How a listening socket is prepared before its bind. On Linux: SO_REUSEADDR, so that a
// restarted station binds at once while its last connections linger in TIME_WAIT, and
// IP_FREEBIND, so that a station started at boot before its address is configured listens on it
// once it comes. On Windows: SO_EXCLUSIVEADDRUSE, since Windows' SO_REUSEADDR would let a second
// program bind a port in use and take its connections, and a taken port must be refused.

#include <cstdint>
#include <string>

namespace station {

// The type of a socket's handle: POSIX's int, or Windows' SOCKET (an unsigned integer the size
// of a pointer), which Boost.Asio's native_handle() gives.
#ifdef _WIN32
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

// Sets the options on the socket (IPv4 or IPv6). Empty on success, else the system's reason.
std::string PrepareListener(NativeSocket socket);

}  // namespace station
