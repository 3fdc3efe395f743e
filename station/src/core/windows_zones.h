#pragma once
// Windows names its zones by keys of its own ("W. Europe Standard Time"); the zone files beside
// the program are named as IANA names them ("Europe/Berlin"). CLDR's map between the two
// (windowsZones.xml, the entries for the whole world, territory 001) is compiled into the program
// as a table, generated at build time from the build machine's CLDR files.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/time_zone.h"

namespace station {

struct WindowsZoneName {
  std::string_view windows;  // the zone's key name, as GetDynamicTimeZoneInformation gives it
  std::string_view iana;     // CLDR's first IANA name for it
};

// The whole table, sorted by Windows name, each name once (generated: windows_zones_table.cpp in
// the build folder).
std::span<const WindowsZoneName> WindowsZoneNames();

// The IANA name of a Windows zone key, or nullopt for a key the table does not know. Keys are
// compared exactly, as Windows spells them.
std::optional<std::string_view> IanaNameOfWindowsZone(std::string_view windowsName);

// What Windows tells of its zone (GetDynamicTimeZoneInformation).
struct WindowsZoneSetting {
  std::string key;  // "W. Europe Standard Time"; empty when Windows names none
  // The user turned off "Adjust for daylight saving time automatically": the clock, and so the
  // times Dewlark writes in its log, stay on standard time all year.
  bool daylightSavingOff = false;
  int biasMinutes = 0;  // UTC minus local standard time, in minutes (-60 in Berlin)
};

// The IANA name of the fixed zone `biasMinutes` behind UTC ("Etc/GMT-1" for -60, POSIX's sign),
// or nullopt where there is none: a bias of no whole hours, or past the fixed zones' range.
std::optional<std::string> FixedZoneOfBias(int biasMinutes);

// Which zone a Windows PC is in, from what it tells: `tz` (the TZ variable's value; a leading
// ':' is dropped, as the C library does) when it names a zone that `load` finds, as on Linux;
// else Windows' own zone by its key's IANA name, or, when its daylight saving time is off, by
// the fixed zone of its standard time; else UTC. `name` says which and why, for the user
// ("Europe/Berlin (Windows: W. Europe Standard Time)"). `load` reads a zone by its IANA name
// (the system layer's LoadZone: core reads no files).
using ZoneLoader = std::optional<TimeZone> (*)(const std::string& ianaName);
TimeZone LocalZoneOfWindows(std::optional<std::string_view> tz, const std::optional<WindowsZoneSetting>& windows,
                            ZoneLoader load, std::string& name);

}  // namespace station
