#ifndef DEWLARK_TESTS_SUPPORT_SETTINGS_KEY_H
#define DEWLARK_TESTS_SUPPORT_SETTINGS_KEY_H

// The program's settings key in the current user's registry of the test's own Wine prefix, read
// and written from outside the program. The names are written out here rather than taken from the
// program's headers, so that a wrong name in the program fails a test. Without GoogleTest.

#include <windows.h>

#include <string>

#include "common/unique_handle.h"

const char kDewlarkSettingsKey[] = "SOFTWARE\\Quorvale Laboratories\\dewlark";
const char kOutputFilenameName[] = "OutputFilename";
const char kOutputHttpUrlName[] = "OutputHTTPURL";

// The key opened with `access`; an owner that holds nothing when it cannot be opened.
UniqueRegistryKey OpenSettingsKey(REGSAM access);

// The key with all it holds; true when it is gone (or never was).
bool DeleteSettings();
bool SettingsKeyExists();
// One value of any type with exactly these bytes, the key made when it is missing.
bool StoreSettingValue(const char* name, DWORD type, const std::string& bytes);
// Both settings as the program stores them: REG_SZ, the text and its terminating zero.
bool StoreSettings(const std::string& outputFile, const std::string& outputUrl);
// A value's type and bytes (up to 4096); false when the key or the value is missing.
bool ReadSetting(const char* name, DWORD* type, std::string* bytes);

#endif
