#include "system/data_folder.h"

#include <cstdlib>

namespace station {

// LOCALAPPDATA is set for every signed-in user (Vista on); USERPROFILE's AppData\Local is the
// same folder, for a process started with a reduced environment.
std::string DefaultDataFolder() {
  if (const char* local = std::getenv("LOCALAPPDATA"); local != nullptr && *local != '\0') {
    return std::string(local) + "\\Dewlark\\station";
  }
  if (const char* profile = std::getenv("USERPROFILE"); profile != nullptr && *profile != '\0') {
    return std::string(profile) + "\\AppData\\Local\\Dewlark\\station";
  }
  // Neither (a process started with an empty environment): beside the current folder, as a
  // relative --data would be.
  return "Dewlark\\station";
}

}  // namespace station
