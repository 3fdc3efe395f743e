#pragma once
// Who holds a TCP port that this station cannot listen on, where the system tells: Windows'
// table of listening sockets names the owning process. On Linux the station's message is the
// system's reason alone (the owner is often another user's, whose process cannot be named).

#include <cstdint>
#include <optional>
#include <string>

namespace station {

struct PortOwner {
  // False where the system keeps the owner to itself (another user's service, a kernel listener).
  bool known = false;
  std::string program;  // the program's file name, such as "httpd.exe"
  std::uint32_t process = 0;
};

// The owner of the listening socket on `port` (any local address): on Windows always an answer
// (not known when its table lists no listener there, or its process cannot be asked); nullopt
// where this system has no way to tell.
std::optional<PortOwner> FindPortOwner(std::uint16_t port);

}  // namespace station
