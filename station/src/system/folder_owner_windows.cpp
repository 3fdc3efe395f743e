#include "system/folder_owner.h"

namespace station {

// Windows has no root that commands run as on another user's behalf: the signed-in user runs the
// station and its commands on a folder of their own, so there is nobody else to act as.
std::optional<std::string> ActAsOwnerOf(const std::string&) {
  return std::nullopt;
}

}  // namespace station
