#pragma once
// Bytes from the system's cryptographic random source: the kernel's on Linux, BCrypt's on Windows.

#include <cstddef>

namespace station {

// Fills `size` bytes at `into`; throws when the source cannot be read.
void FillRandom(unsigned char* into, std::size_t size);

}  // namespace station
