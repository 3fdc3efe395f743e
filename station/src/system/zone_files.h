#pragma once
// Time zones from the system's zone folder: /usr/share/zoneinfo on Linux, the `zoneinfo` folder
// beside the program on Windows (a copy of the build machine's).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/time_zone.h"

namespace station {

// The zone of an IANA name ("Europe/Berlin", "UTC"), or why the name gives none, as a short text
// for the user: a name that could leave the zone folder or is longer than 255 bytes, no such
// file, a folder of the database ("Europe"), a file that is not a compiled zone. Any name a
// client sends gets one of the two; none makes it throw.
std::variant<TimeZone, std::string> ReadZone(const std::string& name);

// The same without the reason: nullopt for a name that gives no zone.
std::optional<TimeZone> LoadZone(const std::string& name);

// This machine's zone, and in `name` which it is. Linux: TZ when it names one, else
// /etc/localtime, else UTC. Windows: TZ when it names one, else Windows' own zone by its IANA name
// (core/windows_zones.h), else UTC.
TimeZone LocalZone(std::string& name);

// The system's own calls are in zone_files.cpp (POSIX) and zone_files_windows.cpp; what follows
// is theirs to use, from zone_files_common.cpp, so that a zone file is judged alike on both.

// The zone file of `name`, a name that ZoneNameProblem lets through, in this system's zone
// folder, or why there is none (each system's file has its own).
std::variant<TimeZone, std::string> ReadZoneFile(const std::string& name);

// The system's largest compiled zones are a few kilobytes; a file far larger is none.
constexpr std::uint64_t kMaxZoneFileBytes = 1 << 20;

// What an opened name in the zone folder is, as the system tells it.
enum class ZoneFileKind { kFolder, kFile, kOther };

// Why an opened name of this kind and size is no zone, or nullopt when its bytes are to be read.
std::optional<std::string> ZoneFileProblem(ZoneFileKind kind, std::uint64_t size);

// The zone in the bytes read from a zone file, or why they hold none.
std::variant<TimeZone, std::string> ZoneFromBytes(std::string_view bytes);

// Whether a name holds a part that Windows takes for a device wherever it stands in a path (CON,
// NUL, COM1, ... in any case): such a name opens the device, not a file, and names no zone.
bool NamesWindowsDevice(std::string_view name);

}  // namespace station
