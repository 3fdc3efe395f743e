#pragma once
// Lets a listening socket bind an address that no interface holds yet (IP_FREEBIND), so that a
// station started at boot before its address is configured listens on it once it comes.

#include <string>

namespace station {

// Sets the option on the socket `fd` (IPv4 or IPv6). Empty on success, else the system's reason.
std::string AllowFreeBind(int fd);

}  // namespace station
