// The device list and sampling against the stand-in meter library: which calls reach the
// library, with which arguments, and when each identifier is freed.

#include <gtest/gtest.h>

#include <windows.h>
#include <oleauto.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "meter/device_list.h"
#include "meter/meter_library.h"
#include "tests/support/import_patch.h"
#include "tests/support/simulator_control.h"
#include "tests/support/child_process.h"

namespace {

// --- Every SysFreeString of this program, counted and then forwarded to the real one ------------

std::vector<const void*> freedIds;
void WINAPI CountingSysFreeString(BSTR id);

// Made before main, so that no identifier can be freed unseen.
ImportPatch sysFreeStringPatch("oleaut32.dll", "SysFreeString", ImportReplacement(&CountingSysFreeString));

void WINAPI CountingSysFreeString(BSTR id) {
  freedIds.push_back(id);
  typedef void(WINAPI * SysFreeStringProc)(BSTR);
  sysFreeStringPatch.Original<SysFreeStringProc>()(id);
}

std::size_t TimesFreed(const void* id) {
  return static_cast<std::size_t>(std::count(freedIds.begin(), freedIds.end(), id));
}

// --- The stand-in's call log ------------------------------------------------------------------------

unsigned long HexAfter(const std::string& line, const char* key) {
  std::string::size_type at = line.find(key);
  if (at == std::string::npos) return 0xFFFFFFFFul;
  return std::strtoul(line.c_str() + at + std::strlen(key), NULL, 16);
}

struct FindUsbCall {
  unsigned long cursor;
  long index;
  const void* id;
};

std::vector<FindUsbCall> FindUsbCalls(const SimulatorControl& sim) {
  std::vector<FindUsbCall> calls;
  std::vector<std::string> lines = sim.CallLog("FindUSB");
  for (std::size_t i = 0; i < lines.size(); ++i) {
    FindUsbCall call;
    call.cursor = HexAfter(lines[i], "cursor=");
    std::string::size_type at = lines[i].find("index=");
    call.index = at == std::string::npos ? -1 : std::atol(lines[i].c_str() + at + 6);
    call.id = reinterpret_cast<const void*>(HexAfter(lines[i], " bstr="));
    calls.push_back(call);
  }
  return calls;
}

// The identifier each reading named.
std::vector<const void*> ReadingIds(const SimulatorControl& sim) {
  std::vector<const void*> ids;
  std::vector<std::string> lines = sim.CallLog("GetTempHumidTrue");
  for (std::size_t i = 0; i < lines.size(); ++i)
    ids.push_back(reinterpret_cast<const void*>(HexAfter(lines[i], " bstr=")));
  return ids;
}

void FailOnMessage(const char* text) {
  ADD_FAILURE() << "unexpected message: " << text;
}

class MeterAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sysFreeStringPatch.Applied());
    ASSERT_TRUE(LoadMeterLibrary((SimulatorFolder() + "USBMeter.dll").c_str(), FailOnMessage));
    freedIds.clear();
  }

  // Whatever a test did, only the two exports the program uses were called: the other four are
  // never called.
  void TearDown() override {
    std::vector<std::string> calls = sim.CallLog();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      bool used = calls[i].compare(0, 8, "FindUSB ") == 0 || calls[i].compare(0, 17, "GetTempHumidTrue ") == 0;
      EXPECT_TRUE(used) << "an export that is never to be called was called: " << calls[i];
    }
  }

  SimulatorControl sim;
};

// --- EnumerateDevices ---------------------------------------------------------------------------------

struct EnumerationCase {
  const char* name;
  const char* config;
  std::vector<std::string> listed;
  bool finalIsNull;
};

const EnumerationCase kEnumerationCases[] = {
    {"no meter", "id_count = 0", {}, false},
    {"no meter, null final identifier", "id_count = 0\nfinal = null", {}, true},
    {"one meter", "id = USBRH-0042", {"USBRH-0042"}, false},
    {"three meters", "id = USBRH-A1\nid = USBRH-B22\nid = USBRH-C333", {"USBRH-A1", "USBRH-B22", "USBRH-C333"}, false},
    {"three meters, null final identifier", "id = X1\nid = Y2\nid = Z3\nfinal = null", {"X1", "Y2", "Z3"}, true},
    // SysStringLen counts two-byte characters, so a one-byte identifier has length 0 and ends
    // the list like an empty one.
    {"one-byte identifier", "id = A\nid = USBRH-B2", {}, false},
};

TEST_F(MeterAccess, EnumerationListsEachMeterOnceAndFreesEveryIdentifierExactlyOnce) {
  for (const EnumerationCase& c : kEnumerationCases) {
    SCOPED_TRACE(c.name);
    sim.Configure(c.config);
    sim.ClearCallLog();
    freedIds.clear();
    std::vector<const void*> listedIds;
    const void* finalId;
    {
      DeviceList devices;
      EnumerateDevices(devices);

      std::vector<FindUsbCall> calls = FindUsbCalls(sim);
      ASSERT_EQ(c.listed.size() + 1, calls.size());
      for (std::size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[0].cursor, calls[i].cursor) << "call " << i << " was given another cursor";
        // The stand-in keeps its place in the cursor: the first call must see it zeroed.
        EXPECT_EQ(static_cast<long>(i), calls[i].index);
      }
      finalId = calls.back().id;
      EXPECT_EQ(c.finalIsNull, finalId == NULL);

      ASSERT_EQ(c.listed.size(), devices.size());
      for (std::size_t i = 0; i < devices.size(); ++i) {
        EXPECT_EQ(calls[i].id, devices[i].get());
        EXPECT_EQ(c.listed[i], DeviceIdText(devices[i]));
        EXPECT_EQ(1, devices[i].use_count()) << "the list is not the only owner";
        listedIds.push_back(devices[i].get());
      }
      // Before the list goes, only the final identifier has been freed, once.
      EXPECT_EQ(std::vector<const void*>(1, finalId), freedIds);
    }
    EXPECT_EQ(listedIds.size() + 1, freedIds.size());
    EXPECT_EQ(1u, TimesFreed(finalId));
    for (std::size_t i = 0; i < listedIds.size(); ++i) EXPECT_EQ(1u, TimesFreed(listedIds[i])) << "identifier " << i;
  }
}

// --- TakeSample -----------------------------------------------------------------------------------------

struct SinkCall {
  const SYSTEMTIME* timeStamp;
  SYSTEMTIME timeStampValue;
  double temperature;
  double humidity;
};

SampleSink RecordingSink(std::vector<SinkCall>& calls) {
  return [&calls](const SYSTEMTIME& timeStamp, const Reading& reading) {
    calls.push_back(SinkCall{&timeStamp, timeStamp, reading.temperature, reading.humidity});
  };
}

SYSTEMTIME SomeTimeStamp() {
  return MakeSystemTime(2024, 2, 29, 23, 59, 58, 4, 123);
}

bool SameTime(const SYSTEMTIME& a, const SYSTEMTIME& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

struct SampleCase {
  const char* name;
  const char* config;
  bool delivered;
  double temperature;
  double humidity;
};

// Three meters in every case, so that each also shows that only the first is read.
const SampleCase kSampleCases[] = {
    {"success", "values = 21.5,40.25", true, 21.5, 40.25},
    {"result 1, values written", "values = 21.5,40.25\nresult = 1", false, 0, 0},
    {"result -1, values written", "values = 21.5,40.25\nresult = -1", false, 0, 0},
    {"success without writing", "values = 21.5,40.25\nwrite_values = 0", true, 0.0, 0.0},
    {"extreme values passed on as they are", "values = -1e300,inf", true, -1e300, HUGE_VAL},
};

TEST_F(MeterAccess, SampleReadsTheFirstMeterOnceAndHandsOnOnlySuccess) {
  for (const SampleCase& c : kSampleCases) {
    SCOPED_TRACE(c.name);
    sim.Configure(std::string("id = FIRST\nid = SECOND\nid = THIRD\n") + c.config);
    DeviceList devices;
    EnumerateDevices(devices);
    ASSERT_EQ(3u, devices.size());
    sim.ClearCallLog();
    const SYSTEMTIME timeStamp = SomeTimeStamp();
    std::vector<SinkCall> delivered;

    TakeSample(devices, timeStamp, RecordingSink(delivered));

    EXPECT_EQ(std::vector<const void*>(1, devices[0].get()), ReadingIds(sim));
    if (!c.delivered) {
      EXPECT_TRUE(delivered.empty());
      continue;
    }
    ASSERT_EQ(1u, delivered.size());
    EXPECT_EQ(&timeStamp, delivered[0].timeStamp) << "the sink did not get the caller's time stamp";
    EXPECT_TRUE(SameTime(SomeTimeStamp(), delivered[0].timeStampValue));
    EXPECT_EQ(c.temperature, delivered[0].temperature);
    EXPECT_EQ(c.humidity, delivered[0].humidity);
  }
}

// Nothing is kept from one reading to the next: each call is a fresh call into the library.
TEST_F(MeterAccess, EverySampleIsAFreshReading) {
  sim.Configure("id = FIRST\nid = SECOND\nvalues = 20.5,50.5;21.75,49.25;-3.5,99.0\nfail_every = 4");
  DeviceList devices;
  EnumerateDevices(devices);
  ASSERT_EQ(2u, devices.size());
  sim.ClearCallLog();
  const SYSTEMTIME timeStamp = SomeTimeStamp();
  std::vector<SinkCall> delivered;

  for (int i = 0; i < 5; ++i) TakeSample(devices, timeStamp, RecordingSink(delivered));

  EXPECT_EQ(std::vector<const void*>(5, devices[0].get()), ReadingIds(sim));
  // The fourth reading fails and is dropped; the fifth goes on with the sequence.
  const double expected[][2] = {{20.5, 50.5}, {21.75, 49.25}, {-3.5, 99.0}, {21.75, 49.25}};
  ASSERT_EQ(4u, delivered.size());
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(expected[i][0], delivered[i].temperature) << "sample " << i;
    EXPECT_EQ(expected[i][1], delivered[i].humidity) << "sample " << i;
  }
}

TEST_F(MeterAccess, SampleFromAnEmptyListCallsNothing) {
  sim.Configure("values = 21.5,40.25");
  DeviceList devices;
  std::vector<SinkCall> delivered;

  TakeSample(devices, SomeTimeStamp(), RecordingSink(delivered));

  EXPECT_TRUE(sim.CallLog().empty());
  EXPECT_TRUE(delivered.empty());
}

// --- DeviceIdText -----------------------------------------------------------------------------------------

DeviceId IdHolding(const std::string& bytes) {
  return DeviceId(SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size())), FreeDeviceId);
}

struct TextCase {
  const char* name;
  std::string bytes;
  std::string text;
};

TEST_F(MeterAccess, IdentifierTextEndsAtTheFirstZeroByte) {
  const TextCase cases[] = {
      {"plain", "USBRH-0042", "USBRH-0042"},
      {"odd byte count", "ABC", "ABC"},
      {"zero byte inside", std::string("AB\0CD", 5), "AB"},
      {"zero byte first", std::string("\0AB", 3), ""},
      {"8-bit bytes kept as they are", "\x93\xfa\x96\x7b-\xff", "\x93\xfa\x96\x7b-\xff"},
      {"long", std::string(1000, 'L'), std::string(1000, 'L')},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.text, DeviceIdText(IdHolding(c.bytes)));
  }
  EXPECT_EQ("", DeviceIdText(DeviceId(static_cast<BSTR>(NULL), FreeDeviceId)));
}

// A BSTR keeps its byte count in the four bytes before its characters. Lowering it makes an
// identifier whose allocation goes on, with more text and only then a zero byte, past its length.
const UINT kFullLength = 8;
void RestoreLengthAndFree(BSTR id) {
  reinterpret_cast<UINT*>(id)[-1] = kFullLength;
  SysFreeString(id);
}

TEST_F(MeterAccess, IdentifierTextNeverReadsPastTheAllocation) {
  BSTR id = SysAllocStringByteLen("ABCDEFGH", kFullLength);
  ASSERT_TRUE(id != NULL);
  reinterpret_cast<UINT*>(id)[-1] = 4;
  ASSERT_EQ(4u, SysStringByteLen(id));
  DeviceId handle(id, RestoreLengthAndFree);

  EXPECT_EQ("ABCD", DeviceIdText(handle));
}

// --- The stand-in without any configuration, as a person trying the program meets it ------------

TEST(StandInMeter, WithoutConfigurationIsOneMeterWithBelievableSlowlyDriftingReadings) {
  ASSERT_EQ(0u, GetEnvironmentVariableA("DEWLARK_SIM_CONFIG", NULL, 0));
  ASSERT_TRUE(LoadMeterLibrary((SimulatorFolder() + "USBMeter.dll").c_str(), FailOnMessage));
  DeviceList devices;
  EnumerateDevices(devices);
  ASSERT_EQ(1u, devices.size());
  EXPECT_EQ("USBRH-SIM-0001", DeviceIdText(devices[0]));

  std::vector<SinkCall> delivered;
  for (int i = 0; i < 3; ++i) {
    TakeSample(devices, SomeTimeStamp(), RecordingSink(delivered));
    if (i < 2) Sleep(1100);
  }
  ASSERT_EQ(3u, delivered.size());
  for (std::size_t i = 0; i < delivered.size(); ++i) {
    EXPECT_GE(delivered[i].temperature, 20.0);
    EXPECT_LE(delivered[i].temperature, 26.0);
    EXPECT_GE(delivered[i].humidity, 35.0);
    EXPECT_LE(delivered[i].humidity, 65.0);
    if (i == 0) continue;
    EXPECT_LT(std::fabs(delivered[i].temperature - delivered[i - 1].temperature), 0.1) << "a jump";
    EXPECT_LT(std::fabs(delivered[i].humidity - delivered[i - 1].humidity), 0.1) << "a jump";
  }
}

}  // namespace
