#ifndef DEWLARK_METER_METER_EXPORTS_H
#define DEWLARK_METER_METER_EXPORTS_H

// What the program needs of the meter library's export table, apart from the platform calls that
// load it, so that the binding's order and its stop can be tried on any host.

#include <cstddef>
#include <functional>
#include <string>

// The six exports, in the order they are looked up. Each name carries the decoration of an entry
// point that removes its own arguments: a leading underscore, then "@" and its argument bytes.
constexpr std::size_t kMeterExportCount = 6;
extern const char* const kMeterExportNames[kMeterExportCount];

// The vendor's download site as the load-failure message names it.
extern const char* const kMeterDownloadHost;

// Shown when the library cannot be loaded at all.
std::string MeterLoadFailureMessage();
// Shown when the library lacks one of the six exports.
extern const char* const kMeterExportMissingMessage;

// An export's address, kept untyped until its caller gives it its real signature.
typedef void (*MeterExportAddress)();
// Gives the address of one export by its name, or null when the library has no such export.
typedef std::function<MeterExportAddress(const char* name)> MeterExportLookup;
// Puts an address into the slot of the export at `index` in kMeterExportNames.
typedef std::function<void(std::size_t index, MeterExportAddress address)> MeterExportStore;

// Looks the exports up in table order and stores each address before the next lookup. Stops at
// the first that is missing: the names after it are not looked up, and the slots already stored
// stay as they are. Returns how many were stored, kMeterExportCount when all of them.
std::size_t BindMeterExports(const MeterExportLookup& lookup, const MeterExportStore& store);

#endif
