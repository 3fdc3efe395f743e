#include "system/random_bytes.h"

#include <windows.h>
// <bcrypt.h> needs <windows.h>'s types first.
#include <bcrypt.h>

#include <stdexcept>
#include <string>

namespace station {

void FillRandom(unsigned char* into, std::size_t size) {
  // The system's preferred generator needs no algorithm handle to own.
  NTSTATUS status = BCryptGenRandom(nullptr, into, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0)
    throw std::runtime_error("cannot read the system's random source (BCryptGenRandom " +
                             std::to_string(static_cast<unsigned long>(status)) + ")");
}

}  // namespace station
