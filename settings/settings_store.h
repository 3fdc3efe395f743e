#ifndef DEWLARK_SETTINGS_SETTINGS_STORE_H
#define DEWLARK_SETTINGS_SETTINGS_STORE_H

// The two settings in the current user's registry. MainDialogBox::LoadSettings and SaveSettings
// are defined in settings_store.cpp beside the reader below.

#include <windows.h>

#include <string>

// Where the settings live, under HKEY_CURRENT_USER.
extern const char kSettingsKeyPath[];
extern const char kOutputFilenameValue[];
extern const char kOutputHttpUrlValue[];

// The text of the string value `valueName` of the open `key`, or the empty text when the value is
// missing, is not a plain string, holds more than 1024 bytes, or cannot be read for any reason.
std::string ReadRegistryString(HKEY key, const char* valueName);

#endif
