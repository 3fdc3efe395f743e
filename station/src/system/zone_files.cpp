/*
 * Finds time zone rules by reading whole TZif files into memory and parsing them; a file that
 * cannot be opened or parsed yields no zone, and LocalZone then tries its next source.
 */
#include "system/zone_files.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace station {

namespace {

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::nullopt;
  return std::string((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

}  // namespace

std::optional<TimeZone> LoadZone(const std::string& name) {
  if (name == "UTC") return TimeZone();
  // Checked before the name becomes part of a path.
  if (!IsZoneName(name)) return std::nullopt;
  auto bytes = ReadFile("/usr/share/zoneinfo/" + name);
  if (!bytes) return std::nullopt;
  return TimeZone::FromTzif(*bytes);
}

TimeZone LocalZone(std::string& name) {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    // A leading colon is dropped: ":Europe/Berlin" is looked up as "Europe/Berlin".
    std::string text = tz[0] == ':' ? tz + 1 : tz;
    if (auto zone = LoadZone(text)) {
      name = text;
      return *zone;
    }
  }
  if (auto bytes = ReadFile("/etc/localtime")) {
    if (auto zone = TimeZone::FromTzif(*bytes)) {
      name = "the machine's zone (/etc/localtime)";
      return *zone;
    }
  }
  name = "UTC";
  return TimeZone();
}

}  // namespace station
