#include "system/open_files.h"

namespace station {

// Windows sets no per-process limit on sockets that a program could raise (the C runtime's limit
// on its own descriptors does not count them), so every connection wanted fits.
std::uint64_t RaiseOpenFileLimit(std::uint64_t wanted) {
  return wanted;
}

}  // namespace station
