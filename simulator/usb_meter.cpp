// The stand-in meter library. It keeps the contract the program relies on from the vendor's
// USBMeter.dll: six __stdcall exports under their decorated names; _FindUSB@4 hands out one
// newly allocated BSTR of 8-bit text per call, which the caller frees, and ends the list with an
// empty (or null) one; _GetTempHumidTrue@12 returns 0 and writes both doubles on success.
//
// The config file is read again at every call, so a test can change the meter's behaviour while
// the program runs.

#include <windows.h>
#include <oleauto.h>

#include <cstdio>
#include <string>

#include "sim_config.h"

namespace {

// How many readings have been asked for under the present configuration: drives fail_every and
// the cycling of a sequence of values. Both start over whenever the config file's text changes,
// so that each configuration a test writes begins with its first value. One thread calls in; the
// lock is only prudence.
SRWLOCK readingLock = SRWLOCK_INIT;
std::string readingConfigText;
LONG readingCalls = 0;

// The config file's text; false without the variable or with an unreadable file.
bool ReadConfigText(std::string& text) {
  // The process environment, not the C runtime's copy, so that a test program that sets the
  // variable with SetEnvironmentVariableA is heard at once.
  char path[MAX_PATH];
  DWORD length = GetEnvironmentVariableA("DEWLARK_SIM_CONFIG", path, sizeof path);
  if (length == 0 || length >= sizeof path) return false;
  std::FILE* file = std::fopen(path, "rb");
  if (file == NULL) return false;
  char chunk[4096];
  std::size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) text.append(chunk, n);
  std::fclose(file);
  return true;
}

SimConfig LoadConfig() {
  std::string text;
  return ReadConfigText(text) ? ParseSimConfig(text) : DefaultSimConfig();
}

// Counts one reading under the configuration `text` and returns its number, from 1.
LONG CountReading(const std::string& text) {
  AcquireSRWLockExclusive(&readingLock);
  if (text != readingConfigText) {
    readingConfigText = text;
    readingCalls = 0;
  }
  LONG call = ++readingCalls;
  ReleaseSRWLockExclusive(&readingLock);
  return call;
}

// One line per call, for tests to check which calls were made and in which order.
void Record(const SimConfig& config, const std::string& line) {
  if (config.logPath.empty()) return;
  HANDLE file =
      CreateFileA(config.logPath.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return;
  std::string text = line + "\n";
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, NULL);
  CloseHandle(file);
}

std::string Pointer(const void* p) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(p)));
  return text;
}

std::string IdText(BSTR id) {
  if (id == NULL) return "(null)";
  return "\"" + std::string(reinterpret_cast<const char*>(id), SysStringByteLen(id)) + "\"";
}

void RecordUnused(const char* name) {
  Record(LoadConfig(), std::string(name) + " called");
}

}  // namespace

extern "C" {

LONG WINAPI GetVers(LONG) {
  RecordUnused("GetVers");
  return 0x0100;
}

BSTR WINAPI FindUSB(LONG* cursor) {
  SimConfig config = LoadConfig();
  LONG index = *cursor;
  BSTR id = NULL;
  std::string what;
  if (index >= 0 && static_cast<std::size_t>(index) < config.ids.size()) {
    const std::string& text = config.ids[static_cast<std::size_t>(index)];
    id = SysAllocStringByteLen(text.data(), static_cast<UINT>(text.size()));
    *cursor = index + 1;
  } else if (!config.finalIsNull) {
    id = SysAllocStringByteLen("", 0);
  }
  char head[64];
  std::snprintf(head, sizeof head, "FindUSB cursor=%s index=%ld -> ", Pointer(cursor).c_str(),
                static_cast<long>(index));
  Record(config, head + IdText(id) + " bstr=" + Pointer(id));
  return id;
}

LONG WINAPI GetTempHumid(LONG, LONG, LONG) {
  RecordUnused("GetTempHumid");
  return 0;
}

LONG WINAPI ControlIO(LONG, LONG, LONG) {
  RecordUnused("ControlIO");
  return 0;
}

LONG WINAPI SetHeater(LONG, LONG) {
  RecordUnused("SetHeater");
  return 0;
}

LONG WINAPI GetTempHumidTrue(BSTR id, double* temperature, double* humidity) {
  std::string text;
  SimConfig config = ReadConfigText(text) ? ParseSimConfig(text) : DefaultSimConfig();
  LONG call = CountReading(text);
  if (config.delayMs > 0) Sleep(static_cast<DWORD>(config.delayMs));

  SimReading reading;
  if (config.drift || config.readings.empty()) {
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    reading = DriftReading(static_cast<double>(ticks / 10000000ULL));
  } else {
    reading = config.readings[static_cast<std::size_t>(call - 1) % config.readings.size()];
  }

  LONG result = config.result;
  if (config.failEvery > 0 && call % config.failEvery == 0) result = config.failResult;
  if (config.writeValues) {
    *temperature = reading.temperature;
    *humidity = reading.humidity;
  }

  // Room for two of the widest "%f" numbers (1e300 and the like).
  char tail[768];
  std::snprintf(tail, sizeof tail, " -> %ld %f %f%s", static_cast<long>(result), reading.temperature, reading.humidity,
                config.writeValues ? "" : " (not written)");
  Record(config, "GetTempHumidTrue id=" + IdText(id) + " bstr=" + Pointer(id) + tail);
  return result;
}

}  // extern "C"
