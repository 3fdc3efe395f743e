#include "meter/device_list.h"

#include <algorithm>

#include "meter/meter_library.h"

namespace {

// The slots hold untyped addresses; this gives one back the signature of its export. The cast
// goes through void (*)(), the one function pointer type that stands for any other.
template <typename Proc>
Proc EntryPoint(FARPROC address) {
  return reinterpret_cast<Proc>(reinterpret_cast<void (*)()>(address));
}

}  // namespace

void FreeDeviceId(BSTR id) {
  SysFreeString(id);
}

void EnumerateDevices(DeviceList& devices) {
  FindUsbProc findUsb = EntryPoint<FindUsbProc>(meterEntryPoints.findUsb);
  // The library keeps its place in this cell. It is zeroed once, passed to every call at the same
  // address, and never read here.
  LONG cursor = 0;
  // Every identifier is owned from the moment it is returned, the final empty or null one too, so
  // that each is freed exactly once whatever happens next.
  DeviceId id(findUsb(&cursor), FreeDeviceId);
  while (SysStringLen(id.get()) != 0) {
    devices.push_back(id);
    id.reset();
    id = DeviceId(findUsb(&cursor), FreeDeviceId);
  }
  // The final identifier goes with `id`, here.
}

void TakeSample(const DeviceList& devices, const SYSTEMTIME& timeStamp, const SampleSink& sink) {
  if (devices.empty()) return;
  GetTempHumidTrueProc getTempHumidTrue = EntryPoint<GetTempHumidTrueProc>(meterEntryPoints.getTempHumidTrue);
  Reading reading;
  // On failure the library may have written either value; both are ignored then.
  if (getTempHumidTrue(devices.front().get(), &reading.temperature, &reading.humidity) != 0) return;
  sink(timeStamp, reading);
}

std::string DeviceIdText(const DeviceId& id) {
  BSTR text = id.get();
  if (text == NULL) return std::string();
  // The library hands out 8-bit text in a BSTR, and nothing promises a zero byte within its length:
  // the text ends at the first zero byte or at the end of the allocation, whichever comes first.
  const char* bytes = reinterpret_cast<const char*>(text);
  const char* end = bytes + SysStringByteLen(text);
  return std::string(bytes, std::find(bytes, end, '\0'));
}
