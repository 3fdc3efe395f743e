/*
 * Keeps a group of registry values under one key of the current user, reached by straight registry
 * calls. No handle outlives a call except the one OpenSettingsKey hands to its caller inside an
 * owner. The existence check and the reader both go through that function, while the writer
 * creates the key itself.
 */
#include "tests/support/settings_key.h"

bool DeleteSettings() {
  const LONG result = RegDeleteTreeA(HKEY_CURRENT_USER, kDewlarkSettingsKey);
  return result == ERROR_SUCCESS || result == ERROR_FILE_NOT_FOUND;
}

UniqueRegistryKey OpenSettingsKey(REGSAM access) {
  HKEY key = NULL;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, kDewlarkSettingsKey, 0, access, &key) != ERROR_SUCCESS) key = NULL;
  return UniqueRegistryKey(key);
}

bool SettingsKeyExists() {
  return OpenSettingsKey(KEY_READ).IsValid();
}

bool StoreSettingValue(const char* name, DWORD type, const std::string& bytes) {
  HKEY made = NULL;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, kDewlarkSettingsKey, 0, NULL, 0, KEY_SET_VALUE, NULL, &made, NULL) !=
      ERROR_SUCCESS) {
    return false;
  }
  UniqueRegistryKey key(made);
  return RegSetValueExA(key.Get(), name, 0, type, reinterpret_cast<const BYTE*>(bytes.data()),
                        static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
}

bool StoreSettings(const std::string& outputFile, const std::string& outputUrl) {
  // c_str() with its size plus one: the text and the zero that ends it.
  const bool fileStored =
      StoreSettingValue(kOutputFilenameName, REG_SZ, std::string(outputFile.c_str(), outputFile.size() + 1));
  // The file name is stored before this && is reached, so a failure there still lets the URL be
  // written; the result is true only when both succeeded.
  return StoreSettingValue(kOutputHttpUrlName, REG_SZ, std::string(outputUrl.c_str(), outputUrl.size() + 1)) &&
         fileStored;
}

bool ReadSetting(const char* name, DWORD* type, std::string* bytes) {
  UniqueRegistryKey key = OpenSettingsKey(KEY_READ);
  if (!key.IsValid()) return false;
  char data[4096];
  // Goes in as the buffer's capacity and comes back as the value's length; a longer value makes
  // the query fail, and `bytes` stays as it was.
  DWORD size = sizeof data;
  const bool found =
      RegQueryValueExA(key.Get(), name, NULL, type, reinterpret_cast<BYTE*>(data), &size) == ERROR_SUCCESS;
  if (found) bytes->assign(data, size);
  return found;
}
