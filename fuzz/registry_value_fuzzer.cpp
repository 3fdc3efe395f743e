// A registry value's type and bytes, to a setting: only a plain string within the read limit gives
// text, that text is its bytes up to the first zero, and it never exceeds what the limit allows.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "settings/registry_value.h"

// Input: the value's type (4 bytes, as the registry gives it), then its data.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzInput input(data, size);
  unsigned long type = input.TakeUint32();
  std::string bytes = input.TakeRest();
  // A block of exactly the data's size, so that a read one byte past it is caught.
  std::vector<char> value(bytes.begin(), bytes.end());
  const char* valueData = value.empty() ? "" : value.data();

  std::string setting = SettingFromRegistryValue(type, valueData, value.size());

  Require(setting.size() <= kMaxRegistryValueBytes, "the setting fits the read limit", setting);
  if (type != kRegistryStringType || bytes.size() > kMaxRegistryValueBytes) {
    Require(setting.empty(), "only a plain string within the limit is a setting", setting);
  } else {
    Require(setting == bytes.substr(0, bytes.find('\0')), "the setting is the data up to its first zero", setting);
  }
  return 0;
}
