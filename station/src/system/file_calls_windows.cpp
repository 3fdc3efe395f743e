#include "system/file_calls.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstring>

namespace station {

// The C runtime's descriptors: binary, so that no CR LF is turned into LF behind the reader's
// back (the reader takes a line's CR itself), and not inherited by the programs this one starts.
int OpenForReading(const std::string& path, std::string& reason) {
  int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    reason = std::strerror(errno);
    return -1;
  }
  struct _stat64 status {};
  if (::_fstat64(fd, &status) != 0 || (status.st_mode & _S_IFMT) == _S_IFDIR) {
    reason = std::strerror((status.st_mode & _S_IFMT) == _S_IFDIR ? EISDIR : errno);
    ::_close(fd);
    return -1;
  }
  return fd;
}

long long ReadSome(int fd, char* into, std::size_t size, std::string& reason) {
  unsigned chunk = size > INT_MAX ? INT_MAX : static_cast<unsigned>(size);
  int got = ::_read(fd, into, chunk);
  if (got < 0) {
    reason = std::strerror(errno);
    return -1;
  }
  return got;
}

void CloseFile(int fd) {
  ::_close(fd);
}

}  // namespace station
