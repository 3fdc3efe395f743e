/*
 * Walks a fixed table of export names through a caller's lookup and store callbacks, so no
 * platform call is made here.
 */
#include "meter/meter_exports.h"

// LoadMeterLibrary's slot array follows this order; moving a name here alone would put its address
// in another export's slot.
const char* const kMeterExportNames[kMeterExportCount] = {
    "_GetVers@4", "_FindUSB@4", "_GetTempHumid@12", "_ControlIO@12", "_SetHeater@8", "_GetTempHumidTrue@12",
};

// A neutral placeholder: the program names no company of its own accord.
const char* const kMeterDownloadHost = "meter-vendor.example";

const char* const kMeterExportMissingMessage = "GetProcAddress Failed.";

std::string MeterLoadFailureMessage() {
  return std::string("Failed to load USBMeter.dll. You can download USBMeter.dll from http://") + kMeterDownloadHost +
         "/download/ (#52002).";
}

std::size_t BindMeterExports(const MeterExportLookup& lookup, const MeterExportStore& store) {
  for (std::size_t index = 0; index < kMeterExportCount; ++index) {
    MeterExportAddress address = lookup(kMeterExportNames[index]);
    // If the third name is missing, this returns 2 with slots 0 and 1 filled.
    if (address == nullptr) return index;
    store(index, address);
  }
  return kMeterExportCount;
}
