/*
 * Turns raw registry bytes into setting text and tells which setting is too long to be read back.
 */
#include "settings/registry_value.h"

#include <cstring>

std::string SettingFromRegistryValue(unsigned long type, const char* data, std::size_t byteCount) {
  if (type != kRegistryStringType || byteCount > kMaxRegistryValueBytes || data == NULL) return std::string();
  // A value may be stored without its terminating zero: then the text runs to the end of the data.
  const void* firstZero = std::memchr(data, '\0', byteCount);
  std::size_t length =
      firstZero != NULL ? static_cast<std::size_t>(static_cast<const char*>(firstZero) - data) : byteCount;
  return std::string(data, length);
}

std::string SettingsTooLongToLoadBack(const std::string& outputFilename, const std::string& outputHttpUrl) {
  // Only the first setting that is too long is named, the path before the address. A text of 1023
  // bytes passes, as its terminating zero makes 1024, the most SettingFromRegistryValue accepts;
  // 1024 bytes do not.
  const char* what = outputFilename.size() > kMaxSettingBytes  ? "The log file path"
                     : outputHttpUrl.size() > kMaxSettingBytes ? "The web address"
                                                               : nullptr;
  if (what == nullptr) return std::string();
  return std::string(what) + " is longer than the " + std::to_string(kMaxSettingBytes) +
         " bytes that the next start can read back.";
}
