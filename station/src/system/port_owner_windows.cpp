#include "system/port_owner.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// <iphlpapi.h> needs Winsock's types first.
#include <iphlpapi.h>
#include <windows.h>

#include <vector>

#include "system/windows_handle.h"

namespace station {

namespace {

// The table of one address family's listening sockets with their processes, as GetExtendedTcpTable
// fills it: asked once for its size, then again into a buffer of that size (a socket opened
// between the two calls makes it larger: asked again).
template <typename Table>
std::vector<unsigned char> ListenerTable(ULONG family) {
  std::vector<unsigned char> buffer(sizeof(Table));
  for (int attempt = 0; attempt < 4; ++attempt) {
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD result = GetExtendedTcpTable(buffer.data(), &size, FALSE, family, TCP_TABLE_OWNER_PID_LISTENER, 0);
    if (result == NO_ERROR) return buffer;
    if (result != ERROR_INSUFFICIENT_BUFFER) break;
    buffer.resize(size);
  }
  return {};
}

template <typename Table>
std::optional<DWORD> ListenerProcess(ULONG family, std::uint16_t port) {
  std::vector<unsigned char> buffer = ListenerTable<Table>(family);
  if (buffer.empty()) return std::nullopt;
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  for (DWORD i = 0; i < table->dwNumEntries; ++i) {
    // The port is in network byte order, in the low 16 bits.
    if (ntohs(static_cast<u_short>(table->table[i].dwLocalPort)) == port) return table->table[i].dwOwningPid;
  }
  return std::nullopt;
}

}  // namespace

std::optional<PortOwner> FindPortOwner(std::uint16_t port) {
  std::optional<DWORD> pid = ListenerProcess<MIB_TCPTABLE_OWNER_PID>(AF_INET, port);
  if (!pid) pid = ListenerProcess<MIB_TCP6TABLE_OWNER_PID>(AF_INET6, port);
  PortOwner owner;
  if (!pid) return owner;
  owner.process = *pid;
  // Process 4 is the kernel ("System"), whose listeners (http.sys) have no image to name.
  WindowsHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, *pid));
  if (process.Get() == nullptr) return owner;
  char path[MAX_PATH];
  DWORD length = MAX_PATH;
  if (!QueryFullProcessImageNameA(process.Get(), 0, path, &length) || length == 0) return owner;
  std::string full(path, length);
  std::size_t slash = full.find_last_of("\\/");
  owner.program = slash == std::string::npos ? full : full.substr(slash + 1);
  owner.known = !owner.program.empty();
  return owner;
}

}  // namespace station
