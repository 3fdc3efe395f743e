#ifndef DEWLARK_TESTS_METER_EXPORT_NAMES_H
#define DEWLARK_TESTS_METER_EXPORT_NAMES_H

// The meter library's six exports in the order they must be looked up, written out here apart
// from the program's own table, so that a wrong name or order in that table shows.
const char* const kExportsInOrder[] = {
    "_GetVers@4", "_FindUSB@4", "_GetTempHumid@12", "_ControlIO@12", "_SetHeater@8", "_GetTempHumidTrue@12",
};

#endif
