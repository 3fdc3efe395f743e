#include "system/port_owner.h"

namespace station {

std::optional<PortOwner> FindPortOwner(std::uint16_t) {
  return std::nullopt;
}

}  // namespace station
