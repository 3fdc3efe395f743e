#ifndef DEWLARK_SETTINGS_REGISTRY_VALUE_H
#define DEWLARK_SETTINGS_REGISTRY_VALUE_H

// How the bytes of a registry value become a setting. No <windows.h> here, so that the decision
// can be built and fuzzed on any host.

#include <cstddef>
#include <string>

// The registry's plain string type (REG_SZ). Only this type is a setting: an expandable string
// would be shown and used unexpanded, so it is refused like any other type.
const unsigned long kRegistryStringType = 1;

// The most value data a setting accepts; the reader's buffer has one byte more, always zero.
const std::size_t kMaxRegistryValueBytes = 1024;
// The longest setting that loads back as it was saved: saving adds a terminating zero.
const std::size_t kMaxSettingBytes = kMaxRegistryValueBytes - 1;

// The setting held by a value of `type` whose data is the `byteCount` bytes at `data`: the text up
// to the first zero byte, or up to the end of the data when it has none. Any type but the plain
// string, and data over the limit, give the empty text.
std::string SettingFromRegistryValue(unsigned long type, const char* data, std::size_t byteCount);

// Why the two settings, stored as they are, would not come back at the next start, or the empty
// text when they would: a setting longer than kMaxSettingBytes loads back as the empty text.
std::string SettingsTooLongToLoadBack(const std::string& outputFilename, const std::string& outputHttpUrl);

#endif
