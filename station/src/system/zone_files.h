#pragma once
// Time zones from the system's zone folder.

#include <optional>
#include <string>

#include "core/time_zone.h"

namespace station {

// The zone of an IANA name ("Europe/Berlin", "UTC"); nullopt for an unsafe or unknown name.
std::optional<TimeZone> LoadZone(const std::string& name);

// This machine's zone: TZ when it names one, else /etc/localtime, else UTC. `name` says which.
TimeZone LocalZone(std::string& name);

}  // namespace station
