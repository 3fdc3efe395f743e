#include "system/data_folder.h"

#include "core/command_line.h"

namespace station {

std::string DefaultDataFolder() {
  return std::string(kDefaultDataFolder);
}

}  // namespace station
