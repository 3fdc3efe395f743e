#include "system/random_bytes.h"

#include <fstream>
#include <stdexcept>

namespace station {

void FillRandom(unsigned char* into, std::size_t size) {
  std::ifstream random("/dev/urandom", std::ios::binary);
  if (!random.read(reinterpret_cast<char*>(into), static_cast<std::streamsize>(size))) {
    throw std::runtime_error("cannot read /dev/urandom");
  }
}

}  // namespace station
