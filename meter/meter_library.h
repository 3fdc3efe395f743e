#ifndef DEWLARK_METER_METER_LIBRARY_H
#define DEWLARK_METER_METER_LIBRARY_H

#include <windows.h>
#include <oleauto.h>

#include "common/error_box.h"

// The two entry points of USBMeter.dll that the program calls. Both remove their own arguments.
typedef BSTR(WINAPI* FindUsbProc)(LONG* cursor);
typedef LONG(WINAPI* GetTempHumidTrueProc)(BSTR id, double* temperature, double* humidity);

// The six entry-point slots, in the order of the library's export table. Filled only by
// LoadMeterLibrary, never cleared; the four that are never called must still resolve.
struct MeterEntryPoints {
  FARPROC getVers;
  FARPROC findUsb;
  FARPROC getTempHumid;
  FARPROC controlIo;
  FARPROC setHeater;
  FARPROC getTempHumidTrue;
};

extern MeterEntryPoints meterEntryPoints;

// Loads "USBMeter.dll" by name (the usual library search) and fills the six slots. On failure it
// has already shown one error box; the library is never unloaded.
bool LoadMeterLibrary();

// The same with the file name and the reporter given, so that tests can load each variant of the
// stand-in library under its own name and watch the messages.
bool LoadMeterLibrary(const char* fileName, StartupErrorReporter report);

#endif
