#include "tests/app/shell_fixture.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "meter/meter_library.h"

void WriteStoredSettings(const char* outputFilename, const char* outputHttpUrl) {
  const char* names[] = {kOutputFilenameName, kOutputHttpUrlName};
  const char* texts[] = {outputFilename, outputHttpUrl};
  for (int i = 0; i < 2; ++i) {
    if (texts[i] == nullptr) continue;
    // The length includes the terminating zero, so "a.txt" is stored as six bytes.
    // ReadStoredSetting insists on that last zero and strips it again.
    EXPECT_TRUE(StoreSettingValue(names[i], REG_SZ, std::string(texts[i], std::strlen(texts[i]) + 1))) << names[i];
  }
}

std::string ReadStoredSetting(const char* valueName, bool* found) {
  DWORD type = 0;
  std::string bytes;
  *found = ReadSetting(valueName, &type, &bytes) && type == REG_SZ && !bytes.empty() && bytes.back() == '\0';
  return *found ? bytes.substr(0, bytes.size() - 1) : std::string();
}

void DeleteStoredSettings() {
  ASSERT_TRUE(DeleteSettings());
}

// The queue is emptied before each check of the condition, and the condition is checked before the
// time. Even a timeout of 0 therefore handles the waiting messages and asks once, which
// DispatchQueuedMessages relies on.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  // A quit message belongs to the test's teardown: it is taken aside and put back at the end.
  bool quit = false;
  WPARAM quitCode = 0;
  bool held = false;
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) {
        quit = true;
        quitCode = message.wParam;
        continue;
      }
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    if (done()) {
      held = true;
      break;
    }
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    if (GetTickCount() - start >= timeoutMs) break;
    // Wakes early for new input, and after 10 ms at the latest, since the condition may change
    // without a message.
    MsgWaitForMultipleObjects(0, NULL, FALSE, 10, QS_ALLINPUT);
  }
  // Posted only after the loop, as the loop would otherwise keep fetching it again.
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
  return held;
}

void DispatchQueuedMessages() {
  PumpUntil([] { return true; }, 0);
}

// Sleeps without dispatching messages, so a window that depends on the calling thread's own queue
// cannot appear meanwhile. The search comes before both exits, so it runs at least once.
HWND WaitForWindow(const std::function<HWND()>& find, DWORD timeoutMs, const std::atomic<bool>* stop) {
  DWORD start = GetTickCount();
  for (;;) {
    HWND found = find();
    if (found != NULL) return found;
    if (stop != nullptr && stop->load()) return NULL;
    if (GetTickCount() - start >= timeoutMs) return NULL;
    Sleep(10);
  }
}

ModalWatchdog::ModalWatchdog(std::string what, DWORD timeoutMs)
    : thread([this, what, timeoutMs] {
        std::unique_lock<std::mutex> lock(mutex);
        if (returned.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return done; })) return;
        std::fprintf(stderr, "FAILED: %s stayed open for %lu ms; the test program ends here\n", what.c_str(),
                     static_cast<unsigned long>(timeoutMs));
        std::fflush(stderr);
        ExitProcess(1);
      }) {}

ModalWatchdog::~ModalWatchdog() {
  {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
  }
  returned.notify_all();
  thread.join();
}

HWND FindOpenMenu() {
  HWND menu = FindWindowA("#32768", NULL);
  return menu != NULL && IsWindowVisible(menu) ? menu : NULL;
}

HWND FindOtherDialogOfThread(DWORD thread, HWND except) {
  for (HWND candidate : TopWindowsOf(GetCurrentProcessId(), thread)) {
    // Message boxes share the class "#32770" with the main dialog, which is why the caller names
    // the window to leave out.
    if (candidate != except && ClassOf(candidate) == "#32770" && IsWindowVisible(candidate)) return candidate;
  }
  return NULL;
}

bool TrayIconExists(HWND window) {
  NOTIFYICONDATAA record;
  std::memset(&record, 0, sizeof record);
  record.cbSize = sizeof record;
  record.hWnd = window;
  record.uID = 0;
  // No flags are set, so a successful call changes nothing about the icon.
  return Shell_NotifyIconA(NIM_MODIFY, &record) != FALSE;
}

void RemoveTrayIconFromOutside(HWND window) {
  NOTIFYICONDATAA record;
  std::memset(&record, 0, sizeof record);
  record.cbSize = sizeof record;
  record.hWnd = window;
  record.uID = 0;
  ASSERT_TRUE(Shell_NotifyIconA(NIM_DELETE, &record));
}

UniqueWindow ShellTest::neighbour;

void ShellTest::SetUpTestSuite() {
  // The stand-in under its full path: the tests never depend on the library search.
  StartupErrorReporter fail = [](const char* text) { ADD_FAILURE() << "meter library: " << text; };
  ASSERT_TRUE(LoadMeterLibrary((SimulatorFolder() + "USBMeter.dll").c_str(), fail));

  // Another program's icon, as a notification area usually has. Wine's stand-in tray hides its
  // window when its last icon goes, and the removal then waits two seconds for that.
  neighbour.Reset(
      CreateWindowExA(0, "STATIC", "neighbour", WS_POPUP, 0, 0, 1, 1, NULL, NULL, GetModuleHandleA(NULL), NULL));
  NOTIFYICONDATAA record;
  std::memset(&record, 0, sizeof record);
  record.cbSize = sizeof record;
  record.hWnd = neighbour.Get();
  // Window and identifier together name the icon, so TearDownTestSuite must use the same pair to
  // remove it.
  record.uID = 7;
  record.uFlags = NIF_ICON;
  record.hIcon = LoadIconA(NULL, IDI_INFORMATION);
  ASSERT_TRUE(Shell_NotifyIconA(NIM_ADD, &record));
}

void ShellTest::TearDownTestSuite() {
  NOTIFYICONDATAA record;
  std::memset(&record, 0, sizeof record);
  record.cbSize = sizeof record;
  record.hWnd = neighbour.Get();
  record.uID = 7;
  Shell_NotifyIconA(NIM_DELETE, &record);
  neighbour.Reset();
}

void ShellTest::SetUp() {
  DeleteStoredSettings();
}

// The settings are deleted last, so values stored while the window closes are removed too.
void ShellTest::TearDown() {
  DestroyDialog();
  DeleteStoredSettings();
}

void ShellTest::DestroyDialog() {
  // The test may have closed the window itself. DestroyWindow delivers its messages before it
  // returns, and the object is released only afterwards.
  if (window != NULL && IsWindow(window)) DestroyWindow(window);
  window = NULL;
  MSG quit;
  // Takes only quit messages; one left behind would end a message loop in the next test.
  while (PeekMessageA(&quit, NULL, WM_QUIT, WM_QUIT, PM_REMOVE)) {
  }
  box.reset();
}

void ShellTest::ListMeters(const std::string& config) {
  meter.Configure(config);
  EnumerateDevices(devices);
  ASSERT_FALSE(devices.empty());
}

HWND ShellTest::MakeDialog() {
  box.reset(new MainDialogBox(GetModuleHandleA(NULL), devices));
  // EXPECT is used because the ASSERT macros cannot be used in a function that returns a value.
  EXPECT_TRUE(box->CreateDialogWindow());
  window = box->Window();
  EXPECT_TRUE(window != NULL);
  return window;
}
