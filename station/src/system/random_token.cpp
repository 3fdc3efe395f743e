/*
 * Turns bytes from the kernel's random device into letters and digits, one byte at a time, until
 * 22 characters are collected.
 */
#include "system/random_token.h"

#include <fstream>
#include <stdexcept>

namespace station {

std::string RandomToken() {
  static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::ifstream random("/dev/urandom", std::ios::binary);
  std::string token;
  while (token.size() < 22) {
    char byte = 0;
    // A device that could not be opened ends here too.
    if (!random.get(byte)) throw std::runtime_error("cannot read /dev/urandom");
    unsigned value = static_cast<unsigned char>(byte);
    if (value >= 248) continue;  // 248 = 4 * 62: keeps every character equally likely
    token += kAlphabet[value % 62];
  }
  return token;
}

}  // namespace station
