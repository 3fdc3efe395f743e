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

std::optional<std::string> FixedZoneOfBias(int biasMinutes) {
  // The database's fixed zones run from Etc/GMT-14 to Etc/GMT+12, whole hours only.
  if (biasMinutes % 60 != 0 || biasMinutes < -14 * 60 || biasMinutes > 12 * 60) return std::nullopt;
  int hours = biasMinutes / 60;
  if (hours == 0) return "Etc/GMT";
  return (hours > 0 ? "Etc/GMT+" : "Etc/GMT-") + std::to_string(hours > 0 ? hours : -hours);
}

TimeZone LocalZoneOfWindows(std::optional<std::string_view> tz, const std::optional<WindowsZoneSetting>& windows,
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
  if (!windows || windows->key.empty()) {
    name = "UTC (Windows tells no zone)";
    return TimeZone();
  }
  const std::string& key = windows->key;
  // Without daylight saving time the clock keeps the zone's standard offset all year, which is
  // no region's zone but a fixed one.
  if (windows->daylightSavingOff) {
    if (auto fixed = FixedZoneOfBias(windows->biasMinutes)) {
      if (auto zone = load(*fixed)) {
        name = *fixed + " (Windows: " + key + ", without daylight saving time)";
        return *std::move(zone);
      }
    }
  }
  auto iana = IanaNameOfWindowsZone(key);
  if (!iana) {
    name = "UTC (Windows' zone " + key + " has no IANA name)";
    return TimeZone();
  }
  std::string ianaName(*iana);
  if (auto zone = load(ianaName)) {
    // A half-hour zone without its daylight saving time has no fixed zone to stand for it: its
    // region's is the nearest, and the name says that it keeps the region's changes.
    name = ianaName + " (Windows: " + key +
           (windows->daylightSavingOff ? ", whose daylight saving time is off, taken with the region's)" : ")");
    return *std::move(zone);
  }
  // The zone files beside the program are missing or incomplete.
  name = "UTC (no zone file for " + ianaName + ", Windows: " + key + ")";
  return TimeZone();
}

}  // namespace station
