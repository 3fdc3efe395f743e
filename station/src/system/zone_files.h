#pragma once
// Time zones from the system's zone folder.

#include <optional>
#include <string>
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

// This machine's zone: TZ when it names one, else /etc/localtime, else UTC. `name` says which.
TimeZone LocalZone(std::string& name);

}  // namespace station
