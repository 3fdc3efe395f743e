#include "system/file_calls.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace station {

int OpenForReading(const std::string& path, std::string& reason) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    reason = std::strerror(errno);
    return -1;
  }
  struct stat status {};
  if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode)) {
    reason = std::strerror(S_ISDIR(status.st_mode) ? EISDIR : errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

long long ReadSome(int fd, char* into, std::size_t size, std::string& reason) {
  for (;;) {
    ssize_t got = ::read(fd, into, size);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    reason = std::strerror(errno);
    return -1;
  }
}

void CloseFile(int fd) {
  ::close(fd);
}

}  // namespace station
