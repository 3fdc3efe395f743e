#include "core/windows_zones.h"

#include <algorithm>

namespace station {

std::optional<std::string_view> IanaNameOfWindowsZone(std::string_view windowsName) {
  std::span<const WindowsZoneName> table = WindowsZoneNames();
  auto found =
      std::lower_bound(table.begin(), table.end(), windowsName,
                       [](const WindowsZoneName& entry, std::string_view name) { return entry.windows < name; });
  if (found == table.end() || found->windows != windowsName) return std::nullopt;
  return found->iana;
}

TimeZone LocalZoneOfWindows(std::optional<std::string_view> tz, std::optional<std::string_view> windowsKey,
                            ZoneLoader load, std::string& name) {
  // TZ first, as on Linux: a user (or a test) who sets it means it. A value that names no zone
  // file ("CET-1CEST", the C runtime's own form) is passed over for Windows' zone.
  if (tz && !tz->empty()) {
    std::string text(tz->front() == ':' ? tz->substr(1) : *tz);
    if (auto zone = load(text)) {
      name = std::move(text);
      return *std::move(zone);
    }
  }
  if (!windowsKey || windowsKey->empty()) {
    name = "UTC (Windows tells no zone)";
    return TimeZone();
  }
  std::string key(*windowsKey);
  auto iana = IanaNameOfWindowsZone(key);
  if (!iana) {
    name = "UTC (Windows' zone " + key + " has no IANA name)";
    return TimeZone();
  }
  std::string ianaName(*iana);
  if (auto zone = load(ianaName)) {
    name = ianaName + " (Windows: " + key + ")";
    return *std::move(zone);
  }
  // The zone files beside the program are missing or incomplete.
  name = "UTC (no zone file for " + ianaName + ", Windows: " + key + ")";
  return TimeZone();
}

}  // namespace station
