#include "settings/settings_store.h"

#include "common/error_text.h"
#include "common/unique_handle.h"
#include "settings/registry_value.h"

const char kSettingsKeyPath[] = "SOFTWARE\\Quorvale Laboratories\\dewlark";
const char kOutputFilenameValue[] = "OutputFilename";
const char kOutputHttpUrlValue[] = "OutputHTTPURL";

static_assert(kRegistryStringType == REG_SZ, "the pure reader must check the platform's string type");

namespace {

// Stores the text and its terminating zero, so that the value reads back as the same text.
LONG WriteRegistryString(HKEY key, const char* valueName, const std::string& text) {
  return RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

}  // namespace

std::string ReadRegistryString(HKEY key, const char* valueName) {
  // One byte more than the query may fill, so the buffer always ends in a zero byte.
  BYTE buffer[kMaxRegistryValueBytes + 1] = {};
  DWORD type = 0;
  DWORD byteCount = kMaxRegistryValueBytes;
  if (RegQueryValueExA(key, valueName, NULL, &type, buffer, &byteCount) != ERROR_SUCCESS) return std::string();
  return SettingFromRegistryValue(type, reinterpret_cast<const char*>(buffer), byteCount);
}

// Loading only reads, so it asks for nothing more: a key that the user may read but not change
// still gives its settings. When the key cannot be opened both settings keep their values.
void LoadSettingsFromRegistry(std::string& outputFilename, std::string& outputHttpUrl) {
  HKEY opened = NULL;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kSettingsKeyPath, 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS) return;
  UniqueRegistryKey key(opened);
  outputFilename = ReadRegistryString(key.Get(), kOutputFilenameValue);
  outputHttpUrl = ReadRegistryString(key.Get(), kOutputHttpUrlValue);
}

// Setting values is all the handle is used for; creating the key and its missing parents is
// checked against the parents, not against the access asked for here. Both values are written at
// every save, and a failed write does not stop the other. The confirmed settings are in effect in
// memory either way; the caller tells the user when they could not be stored.
std::string SaveSettingsToRegistry(const std::string& outputFilename, const std::string& outputHttpUrl) {
  char noClass[] = "";
  HKEY created = NULL;
  DWORD disposition = 0;
  LONG result = RegCreateKeyExA(HKEY_CURRENT_USER, kSettingsKeyPath, 0, noClass, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                                NULL, &created, &disposition);
  if (result != ERROR_SUCCESS) return SystemErrorText(static_cast<unsigned long>(result));
  UniqueRegistryKey key(created);
  const LONG fileResult = WriteRegistryString(key.Get(), kOutputFilenameValue, outputFilename);
  const LONG urlResult = WriteRegistryString(key.Get(), kOutputHttpUrlValue, outputHttpUrl);
  if (fileResult != ERROR_SUCCESS) return SystemErrorText(static_cast<unsigned long>(fileResult));
  if (urlResult != ERROR_SUCCESS) return SystemErrorText(static_cast<unsigned long>(urlResult));
  // Stored whole all the same: what the next start cannot read, it finds empty either way.
  return SettingsTooLongToLoadBack(outputFilename, outputHttpUrl);
}
