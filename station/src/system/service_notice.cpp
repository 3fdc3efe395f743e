#include "system/service_notice.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "core/service_log.h"
#include "system/file_descriptor.h"

namespace station {

std::optional<std::string> NotifyServiceManager(std::string_view state) {
  const char* name = std::getenv("NOTIFY_SOCKET");
  if (name == nullptr || *name == '\0') return std::nullopt;
  std::string path(name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path || (path[0] != '/' && path[0] != '@')) {
    return "NOTIFY_SOCKET is neither a path nor an abstract name: " + path;
  }
  std::memcpy(address.sun_path, path.data(), path.size());
  if (path[0] == '@') address.sun_path[0] = '\0';  // an abstract name has no terminating NUL
  auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + (path[0] == '/' ? 1 : 0));
  FileDescriptor socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (socket.Get() < 0) return std::string("cannot make a socket to tell systemd: ") + std::strerror(errno);
  if (sendto(socket.Get(), state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
             length) < 0) {
    return "cannot tell systemd " + std::string(state) + " at " + path + ": " + std::strerror(errno);
  }
  return std::nullopt;
}

bool StandardErrorIsJournal() {
  const char* stream = std::getenv("JOURNAL_STREAM");
  if (stream == nullptr) return false;
  struct stat status {};
  if (fstat(STDERR_FILENO, &status) != 0) return false;
  return JournalStreamIs(stream, static_cast<unsigned long long>(status.st_dev),
                         static_cast<unsigned long long>(status.st_ino));
}

bool LogsToDataFolder() {
  return false;
}

bool StandardErrorIsValid() {
  return true;
}

}  // namespace station
