// Loading the meter library and binding its six exports: the order of the lookups, the stop at
// the first missing export, the two messages, and the plain-name search of the program itself.

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "meter/meter_library.h"
#include "tests/meter/export_names.h"
#include "tests/support/import_patch.h"
#include "tests/support/simulator_control.h"

namespace {

// The stand-in's variant that lacks each export, in the same order.
const char* const kVariantNames[] = {"GetVers",   "FindUSB",   "GetTempHumid",
                                     "ControlIO", "SetHeater", "GetTempHumidTrue"};

const char kLoadFailureText[] =
    "Failed to load USBMeter.dll. You can download USBMeter.dll from http://meter-vendor.example/download/ (#52002).";
const char kExportMissingText[] = "GetProcAddress Failed.";

// --- What the code under test asks of the platform -------------------------------------------

std::vector<std::string> reportedMessages;
void RecordMessage(const char* text) {
  reportedMessages.push_back(text);
}

struct Lookup {
  HMODULE module;
  std::string name;
};
std::vector<Lookup> lookups;
ImportPatch* getProcAddressPatch = NULL;

FARPROC WINAPI RecordingGetProcAddress(HMODULE module, LPCSTR name) {
  // A name whose upper half is zero is an ordinal number, not a pointer.
  bool byName = (reinterpret_cast<ULONG_PTR>(name) >> 16) != 0;
  lookups.push_back(Lookup{module, byName ? std::string(name) : std::string("#ordinal")});
  typedef FARPROC(WINAPI * GetProcAddressProc)(HMODULE, LPCSTR);
  return getProcAddressPatch->Original<GetProcAddressProc>()(module, name);
}

// Records every GetProcAddress of this program while it lives; the real one still answers.
class LookupRecorder {
 public:
  LookupRecorder() : patch("kernel32.dll", "GetProcAddress", ImportReplacement(&RecordingGetProcAddress)) {
    lookups.clear();
    getProcAddressPatch = &patch;
  }
  ~LookupRecorder() { getProcAddressPatch = NULL; }
  bool Applied() const { return patch.Applied(); }
  // The meter export names looked up in any module; other lookups (the runtime's own) are not ours.
  static std::vector<std::string> MeterExportLookups() {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < lookups.size(); ++i) {
      for (std::size_t j = 0; j < 6; ++j) {
        if (lookups[i].name == kExportsInOrder[j]) names.push_back(lookups[i].name);
      }
    }
    return names;
  }
  // The names looked up in one module, in order.
  std::vector<std::string> NamesIn(HMODULE module) const {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < lookups.size(); ++i) {
      if (lookups[i].module == module) names.push_back(lookups[i].name);
    }
    return names;
  }

 private:
  ImportPatch patch;
};

FARPROC Sentinel(std::size_t slot) {
  return reinterpret_cast<FARPROC>(static_cast<INT_PTR>(0x5A5A0000 + slot));
}

FARPROC* const kSlots[] = {
    &meterEntryPoints.getVers,   &meterEntryPoints.findUsb,   &meterEntryPoints.getTempHumid,
    &meterEntryPoints.controlIo, &meterEntryPoints.setHeater, &meterEntryPoints.getTempHumidTrue,
};

void FillSlotsWithSentinels() {
  for (std::size_t i = 0; i < 6; ++i) *kSlots[i] = Sentinel(i);
}

// --- Message boxes, found and closed as a user would --------------------------------------------

struct SeenBox {
  std::string caption;
  std::string text;
  bool hasOwner;
  std::vector<int> visibleButtons;
};

// Watches this process for dialog windows captioned "Error" while it lives, records each and
// presses its first visible button, so that a box shown on the test's own thread cannot hang it.
class ErrorBoxWatcher {
 public:
  ErrorBoxWatcher() : stop(false), thread(&ErrorBoxWatcher::Watch, this) {}
  ~ErrorBoxWatcher() { Stop(); }

  // Stops watching and returns what was seen.
  std::vector<SeenBox> Stop() {
    stop = true;
    if (thread.joinable()) thread.join();
    return seen;
  }

 private:
  void Watch() {
    // A box still open this long after its button was pressed would hang the run: end it loudly.
    const std::chrono::seconds kCloseDeadline(20);
    std::vector<HWND> pressed;
    std::chrono::steady_clock::time_point firstPress;
    while (!stop) {
      HWND box = NULL;
      while ((box = FindWindowExA(NULL, box, "#32770", "Error")) != NULL) {
        DWORD process = 0;
        GetWindowThreadProcessId(box, &process);
        if (process != GetCurrentProcessId()) continue;
        bool known = false;
        for (std::size_t i = 0; i < pressed.size(); ++i) known = known || pressed[i] == box;
        if (known) {
          if (std::chrono::steady_clock::now() - firstPress > kCloseDeadline) {
            std::fprintf(stderr, "an error box could not be closed; ending the test program\n");
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
          }
          continue;
        }
        if (!IsWindowVisible(box)) continue;
        seen.push_back(Describe(box));
        if (pressed.empty()) firstPress = std::chrono::steady_clock::now();
        pressed.push_back(box);
        int button = seen.back().visibleButtons.empty() ? IDOK : seen.back().visibleButtons.front();
        PostMessageA(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED), 0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static SeenBox Describe(HWND box) {
    SeenBox described;
    char text[1024] = "";
    GetWindowTextA(box, text, sizeof text);
    described.caption = text;
    text[0] = '\0';
    // The message box's text is the static control 0xFFFF.
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    described.text = text;
    described.hasOwner = GetWindow(box, GW_OWNER) != NULL;
    for (int id = IDOK; id <= IDCONTINUE; ++id) {
      HWND button = GetDlgItem(box, id);
      if (button != NULL && IsWindowVisible(button)) described.visibleButtons.push_back(id);
    }
    return described;
  }

  std::atomic<bool> stop;
  std::vector<SeenBox> seen;
  std::thread thread;
};

// --- The real library, loaded in this process -------------------------------------------------------

class MeterLibraryRefusal : public ::testing::Test {
 protected:
  void SetUp() override {
    reportedMessages.clear();
    FillSlotsWithSentinels();
  }
};

TEST_F(MeterLibraryRefusal, NoLibraryGivesTheLoadFailureMessageAndNoLookup) {
  std::string path = SimulatorFolder() + "no-such-folder\\USBMeter.dll";
  LookupRecorder recorder;
  ASSERT_TRUE(recorder.Applied());

  bool loaded = LoadMeterLibrary(path.c_str(), RecordMessage);
  std::vector<std::string> made = recorder.MeterExportLookups();

  EXPECT_FALSE(loaded);
  ASSERT_EQ(1u, reportedMessages.size());
  EXPECT_EQ(kLoadFailureText, reportedMessages[0]);
  for (std::size_t i = 0; i < made.size(); ++i) ADD_FAILURE() << "looked up " << made[i];
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(Sentinel(i), *kSlots[i]) << "slot " << i;
}

// Each variant of the stand-in lacks one export: one message, the lookups stop at that export,
// the slots before it hold the variant's real addresses, the others are untouched, and the
// library stays loaded.
TEST_F(MeterLibraryRefusal, EachMissingExportIsRefusedAtItsPlace) {
  for (std::size_t missing = 0; missing < 6; ++missing) {
    SCOPED_TRACE(std::string("without ") + kExportsInOrder[missing]);
    reportedMessages.clear();
    FillSlotsWithSentinels();
    std::string path = SimulatorFolder() + "USBMeter-without-" + kVariantNames[missing] + ".dll";

    bool loaded;
    std::vector<std::string> names;
    HMODULE module;
    {
      LookupRecorder recorder;
      ASSERT_TRUE(recorder.Applied());
      loaded = LoadMeterLibrary(path.c_str(), RecordMessage);
      module = GetModuleHandleA(path.c_str());
      names = recorder.NamesIn(module);
    }

    EXPECT_FALSE(loaded);
    ASSERT_EQ(1u, reportedMessages.size());
    EXPECT_EQ(kExportMissingText, reportedMessages[0]);
    ASSERT_TRUE(module != NULL) << "the refused library was unloaded";
    ASSERT_EQ(missing + 1, names.size());
    for (std::size_t i = 0; i <= missing; ++i) EXPECT_EQ(kExportsInOrder[i], names[i]);
    for (std::size_t i = 0; i < 6; ++i) {
      FARPROC expected = i < missing ? GetProcAddress(module, kExportsInOrder[i]) : Sentinel(i);
      EXPECT_TRUE(expected != NULL);
      EXPECT_EQ(expected, *kSlots[i]) << "slot " << i;
    }
  }
}

// The program's own form loads "USBMeter.dll" by its plain name through the usual search, and
// shows a failure in a real box: caption "Error", no owner, one OK button. Found on the search
// path, the full library is bound without any message and without calling any export.
TEST(MeterLibraryLoading, FindsTheLibraryByPlainNameAndShowsFailuresInABox) {
  ASSERT_TRUE(GetModuleHandleA("USBMeter.dll") == NULL) << "an earlier test left USBMeter.dll loaded";
  SimulatorControl sim;
  FillSlotsWithSentinels();

  bool loaded;
  std::vector<SeenBox> boxes;
  {
    ErrorBoxWatcher watcher;
    LookupRecorder recorder;
    loaded = LoadMeterLibrary();
    boxes = watcher.Stop();
    EXPECT_TRUE(recorder.MeterExportLookups().empty());
  }
  EXPECT_FALSE(loaded);
  ASSERT_EQ(1u, boxes.size());
  EXPECT_EQ("Error", boxes[0].caption);
  EXPECT_EQ(kLoadFailureText, boxes[0].text);
  EXPECT_FALSE(boxes[0].hasOwner);
  EXPECT_EQ(std::vector<int>(1, IDOK), boxes[0].visibleButtons);

  ASSERT_TRUE(SetDllDirectoryA(SimulatorFolder().c_str()));
  std::vector<std::string> names;
  HMODULE module;
  {
    ErrorBoxWatcher watcher;
    LookupRecorder recorder;
    loaded = LoadMeterLibrary();
    boxes = watcher.Stop();
    module = GetModuleHandleA("USBMeter.dll");
    names = recorder.NamesIn(module);
  }
  SetDllDirectoryA(NULL);

  EXPECT_TRUE(loaded);
  EXPECT_TRUE(boxes.empty());
  ASSERT_TRUE(module != NULL);
  char loadedFrom[MAX_PATH] = "";
  GetModuleFileNameA(module, loadedFrom, sizeof loadedFrom);
  EXPECT_EQ(0, lstrcmpiA((SimulatorFolder() + "USBMeter.dll").c_str(), loadedFrom)) << loadedFrom;
  EXPECT_EQ(std::vector<std::string>(kExportsInOrder, kExportsInOrder + 6), names);
  for (std::size_t i = 0; i < 6; ++i) {
    EXPECT_EQ(GetProcAddress(module, kExportsInOrder[i]), *kSlots[i]) << "slot " << i;
    EXPECT_TRUE(*kSlots[i] != NULL);
  }
  EXPECT_TRUE(sim.CallLog().empty()) << "loading called an export: " << sim.CallLog()[0];
}

}  // namespace
