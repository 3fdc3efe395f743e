#pragma once

#include <string>

namespace station {

// 22 characters of [0-9A-Za-z] from the system's random source: about 131 bits, not guessable.
// Throws when the source cannot be read.
std::string RandomToken();

}  // namespace station
