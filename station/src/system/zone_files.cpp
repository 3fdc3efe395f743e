// The zone files of Linux (and any POSIX system): the IANA database in /usr/share/zoneinfo, the
// machine's own zone in /etc/localtime.
#include "system/zone_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "system/file_descriptor.h"

namespace station {

namespace {

constexpr const char* kZoneFolder = "/usr/share/zoneinfo/";

// The zone in a compiled zone file, or why there is none. Read with the system's calls and not a
// stream: a stream reading a folder throws from deep inside, and a folder is a name a client can
// give ("Europe").
std::variant<TimeZone, std::string> ZoneFromFile(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.Get() < 0) return std::string(errno == ENOENT || errno == ENOTDIR ? "no such zone" : std::strerror(errno));
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) return std::string(std::strerror(errno));
  ZoneFileKind kind = S_ISDIR(status.st_mode)   ? ZoneFileKind::kFolder
                      : S_ISREG(status.st_mode) ? ZoneFileKind::kFile
                                                : ZoneFileKind::kOther;
  if (auto problem = ZoneFileProblem(kind, static_cast<std::uint64_t>(status.st_size))) return *std::move(problem);
  std::string bytes(static_cast<std::size_t>(status.st_size), '\0');
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t got = ::read(file.Get(), bytes.data() + done, bytes.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::string(std::strerror(errno));
    if (got == 0) break;  // shorter than it was: what is there is parsed
    done += static_cast<std::size_t>(got);
  }
  bytes.resize(done);
  return ZoneFromBytes(bytes);
}

}  // namespace

std::variant<TimeZone, std::string> ReadZoneFile(const std::string& name) {
  return ZoneFromFile(kZoneFolder + name);
}

TimeZone LocalZone(std::string& name) {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string text = tz[0] == ':' ? tz + 1 : tz;
    if (auto zone = LoadZone(text)) {
      name = text;
      return *std::move(zone);
    }
  }
  auto machine = ZoneFromFile("/etc/localtime");
  if (auto* zone = std::get_if<TimeZone>(&machine)) {
    name = "the machine's zone (/etc/localtime)";
    return std::move(*zone);
  }
  name = "UTC";
  return TimeZone();
}

}  // namespace station
