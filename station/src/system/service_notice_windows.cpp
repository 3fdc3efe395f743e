#include "system/service_notice.h"

#include <windows.h>

namespace station {

// Nothing supervises the station on Windows the way systemd does: it is started at sign-in and
// stopped through its window.
std::optional<std::string> NotifyServiceManager(std::string_view) {
  return std::nullopt;
}

bool StandardErrorIsJournal() {
  return false;
}

bool LogsToDataFolder() {
  return true;
}

bool StandardErrorIsValid() {
  HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

}  // namespace station
