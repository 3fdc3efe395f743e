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
// The system's largest compiled zones are a few kilobytes; a file far larger is none.
constexpr off_t kMaxZoneFileBytes = 1 << 20;

// The zone in a compiled zone file, or why there is none. Read with the system's calls and not a
// stream: a stream reading a folder throws from deep inside, and a folder is a name a client can
// give ("Europe").
std::variant<TimeZone, std::string> ZoneFromFile(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (file.Get() < 0) return std::string(errno == ENOENT || errno == ENOTDIR ? "no such zone" : std::strerror(errno));
  struct stat status {};
  if (::fstat(file.Get(), &status) != 0) return std::string(std::strerror(errno));
  if (S_ISDIR(status.st_mode)) return std::string("a folder of zones, not a zone");
  if (!S_ISREG(status.st_mode) || status.st_size > kMaxZoneFileBytes) return std::string("not a compiled zone file");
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
  auto zone = TimeZone::FromTzif(bytes);
  if (!zone) return std::string("not a compiled zone file");
  return *std::move(zone);
}

}  // namespace

std::variant<TimeZone, std::string> ReadZone(const std::string& name) {
  if (name == "UTC") return TimeZone();
  if (auto problem = ZoneNameProblem(name)) return std::string(*problem);
  return ZoneFromFile(kZoneFolder + name);
}

std::optional<TimeZone> LoadZone(const std::string& name) {
  auto zone = ReadZone(name);
  if (auto* found = std::get_if<TimeZone>(&zone)) return std::move(*found);
  return std::nullopt;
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
