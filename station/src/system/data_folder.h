#pragma once
// The data folder a command uses when --data is not given: the service's folder on Linux
// (/var/lib/dewlark-station), the signed-in user's %LOCALAPPDATA%\Dewlark\station on Windows,
// where the station runs as that user.

#include <string>

namespace station {

std::string DefaultDataFolder();

}  // namespace station
