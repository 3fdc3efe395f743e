#include "system/random_token.h"

#include "system/random_bytes.h"

namespace station {

std::string RandomToken() {
  static const char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  std::string token;
  while (token.size() < 22) {
    // 32 bytes nearly always give the 22 characters at once; the loop covers the rare rest.
    unsigned char bytes[32];
    FillRandom(bytes, sizeof bytes);
    for (unsigned char byte : bytes) {
      if (byte >= 248) continue;  // 248 = 4 * 62: keeps every character equally likely
      token += kAlphabet[byte % 62];
      if (token.size() == 22) break;
    }
  }
  return token;
}

}  // namespace station
