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

// Which zone a Windows PC is in, from what it tells: `tz` (the TZ variable's value; a leading
// ':' is dropped, as the C library does) when it names a zone that `load` finds, as on Linux;
// else the zone of Windows' own key `windowsKey` by its IANA name; else UTC. `name` says which
// and why, for the user ("Europe/Berlin (Windows: W. Europe Standard Time)"). `load` reads a
// zone by its IANA name (the system layer's LoadZone: core reads no files).
using ZoneLoader = std::optional<TimeZone> (*)(const std::string& ianaName);
TimeZone LocalZoneOfWindows(std::optional<std::string_view> tz, std::optional<std::string_view> windowsKey,
                            ZoneLoader load, std::string& name);

}  // namespace station
