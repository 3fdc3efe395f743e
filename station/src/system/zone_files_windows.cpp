// TEMPORARY: a minimal Windows zone reader, until the full one (Windows' own zone mapped to its
// IANA name) replaces this file. It reads named zones from the zoneinfo folder beside the exe,
// and takes TZ or else UTC as the machine's zone.
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "system/zone_files.h"

namespace station {

namespace {

std::filesystem::path ZoneFolder() {
  char path[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH) return "zoneinfo";
  return std::filesystem::path(std::string(path, length)).parent_path() / "zoneinfo";
}

}  // namespace

std::variant<TimeZone, std::string> ReadZone(const std::string& name) {
  if (name == "UTC") return TimeZone();
  if (auto problem = ZoneNameProblem(name)) return std::string(*problem);
  std::filesystem::path path = ZoneFolder() / name;
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) return std::string("a folder of zones, not a zone");
  std::ifstream file(path, std::ios::binary);
  if (!file) return std::string("no such zone");
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto zone = TimeZone::FromTzif(bytes);
  if (!zone) return std::string("not a compiled zone file");
  return *std::move(zone);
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
  name = "UTC";
  return TimeZone();
}

}  // namespace station
