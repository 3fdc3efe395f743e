#ifndef DEWLARK_METER_DEVICE_LIST_H
#define DEWLARK_METER_DEVICE_LIST_H

#include <windows.h>
#include <oleauto.h>

#include <boost/shared_ptr.hpp>

#include <functional>
#include <string>
#include <vector>

#include "common/reading.h"

// One meter identifier as the meter library returned it (a BSTR holding 8-bit text), shared-owned;
// the last owner frees it with FreeDeviceId, exactly once, also when it is null.
typedef boost::shared_ptr<OLECHAR> DeviceId;

// The meters found at start, in the order the library returned them; filled once, then only read.
typedef std::vector<DeviceId> DeviceList;

// Receives one sample: the time stamp of the tick (local time) and the reading (the temperature,
// the humidity).
typedef std::function<void(const SYSTEMTIME& timeStamp, const Reading& reading)> SampleSink;

// The deleter of every DeviceId: hands the identifier back to SysFreeString.
void FreeDeviceId(BSTR id);

// Asks the library for one identifier after another until an empty or null one; `devices` is
// empty on entry. Needs a successful LoadMeterLibrary.
void EnumerateDevices(DeviceList& devices);

// Reads the first meter once and, only when the library reports success, calls the sink.
void TakeSample(const DeviceList& devices, const SYSTEMTIME& timeStamp, const SampleSink& sink);

// The identifier's bytes as 8-bit text, up to its first zero byte but never past the end of its
// allocation. Empty for a null identifier.
std::string DeviceIdText(const DeviceId& id);

#endif
