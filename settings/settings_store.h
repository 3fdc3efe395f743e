#ifndef DEWLARK_SETTINGS_SETTINGS_STORE_H
#define DEWLARK_SETTINGS_SETTINGS_STORE_H

// The two settings in the current user's registry.

#include <windows.h>

#include <string>

// Where the settings live, under HKEY_CURRENT_USER.
extern const char kSettingsKeyPath[];
extern const char kOutputFilenameValue[];
extern const char kOutputHttpUrlValue[];

// The text of the string value `valueName` of the open `key`, or the empty text when the value is
// missing, is not a plain string, holds more than 1024 bytes, or cannot be read for any reason.
std::string ReadRegistryString(HKEY key, const char* valueName);

// Fills both settings from the registry; when the key cannot be opened both keep their values.
void LoadSettingsFromRegistry(std::string& outputFilename, std::string& outputHttpUrl);

// Stores both settings, each whole with its terminating zero, the second also when the first
// fails. The reason why they could not be stored, or would not load back, is the result; the
// empty text when all went well.
std::string SaveSettingsToRegistry(const std::string& outputFilename, const std::string& outputHttpUrl);

#endif
