#include "tests/support/settings_key.h"

bool DeleteSettings() {
  const LONG result = RegDeleteTreeA(HKEY_CURRENT_USER, kDewlarkSettingsKey);
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

bool SettingsKeyExists() {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kDewlarkSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

bool StoreSettingValue(const char* name, DWORD type, const std::string& bytes) {
  HKEY key;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kDewlarkSettingsKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &key, NULL) !=
      ERROR_SUCCESS) {
    return false;
  }
  const bool stored = RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                                     static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
  RegCloseKey(key);
  return stored;
}

bool StoreSettings(const std::string& outputFile, const std::string& outputUrl) {
  // c_str() with its size plus one: the text and the zero that ends it.
  const bool fileStored =
      StoreSettingValue(kOutputFilenameName, REG_SZ, std::string(outputFile.c_str(), outputFile.size() + 1));
  return StoreSettingValue(kOutputHttpUrlName, REG_SZ, std::string(outputUrl.c_str(), outputUrl.size() + 1)) &&
         fileStored;
}

bool ReadSetting(const char* name, DWORD* type, std::string* bytes) {
  HKEY key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kDewlarkSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  char data[4096];
  DWORD size = sizeof data;
  const bool found = RegQueryValueExA(key, name, NULL, type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (found) bytes->assign(data, size);
  return found;
}
