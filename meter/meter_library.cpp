#include "meter/meter_library.h"

#include <cstddef>

#include "meter/meter_exports.h"

MeterEntryPoints meterEntryPoints = {};

bool LoadMeterLibrary() {
  return LoadMeterLibrary("USBMeter.dll", ShowStartupError);
}

bool LoadMeterLibrary(const char* fileName, StartupErrorReporter report) {
  // The module handle is dropped on purpose: the library stays loaded until the process ends,
  // also when it is refused below.
  HMODULE library = LoadLibraryA(fileName);
  if (library == NULL) {
    report(MeterLoadFailureMessage().c_str());
    return false;
  }

  FARPROC* const slots[kMeterExportCount] = {
      &meterEntryPoints.getVers,   &meterEntryPoints.findUsb,   &meterEntryPoints.getTempHumid,
      &meterEntryPoints.controlIo, &meterEntryPoints.setHeater, &meterEntryPoints.getTempHumidTrue,
  };
  // The casts go through void (*)(), the one function pointer type that stands for any other.
  std::size_t bound = BindMeterExports(
      [library](const char* name) { return reinterpret_cast<MeterExportAddress>(GetProcAddress(library, name)); },
      [&slots](std::size_t index, MeterExportAddress address) { *slots[index] = reinterpret_cast<FARPROC>(address); });
  if (bound != kMeterExportCount) {
    report(kMeterExportMissingMessage);
    return false;
  }
  return true;
}
