// The part of the zone files that both systems share: the checks of a name and of a file's kind,
// size and bytes. The system's calls are in zone_files.cpp (POSIX) and zone_files_windows.cpp.
#include "system/zone_files.h"

namespace station {

std::variant<TimeZone, std::string> ReadZone(const std::string& name) {
  if (name == "UTC") return TimeZone();
  if (auto problem = ZoneNameProblem(name)) return std::string(*problem);
  return ReadZoneFile(name);
}

std::optional<TimeZone> LoadZone(const std::string& name) {
  auto zone = ReadZone(name);
  if (auto* found = std::get_if<TimeZone>(&zone)) return std::move(*found);
  return std::nullopt;
}

std::optional<std::string> ZoneFileProblem(ZoneFileKind kind, std::uint64_t size) {
  if (kind == ZoneFileKind::kFolder) return "a folder of zones, not a zone";
  if (kind != ZoneFileKind::kFile || size > kMaxZoneFileBytes) return "not a compiled zone file";
  return std::nullopt;
}

std::variant<TimeZone, std::string> ZoneFromBytes(std::string_view bytes) {
  auto zone = TimeZone::FromTzif(bytes);
  if (!zone) return std::string("not a compiled zone file");
  return *std::move(zone);
}

bool NamesWindowsDevice(std::string_view name) {
  auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    std::string_view part =
        name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    std::string word;
    for (char c : part) word += upper(c);
    if (word == "CON" || word == "PRN" || word == "AUX" || word == "NUL") return true;
    // COM0 to COM9 and LPT0 to LPT9.
    if (word.size() == 4 && (word.rfind("COM", 0) == 0 || word.rfind("LPT", 0) == 0) && word[3] >= '0' &&
        word[3] <= '9') {
      return true;
    }
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

}  // namespace station
